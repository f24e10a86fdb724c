#pragma once
// The chief header: the main window and the names every part shares.
#include "app/app_paths.h"
#include "app/ui/ftp_client_app.h"
