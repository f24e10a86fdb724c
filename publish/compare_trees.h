#pragma once
// The two trees a comparison reads: the local folder, walked as an upload
// walks it (folders and regular files, never a link), and its folder on the
// server (compare_run.h); then one input per path for the judge.
#include "core/local_folder.h"
#include "publish/publish_index.h"
#include "publish/site_compare.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kestrin::publish {

// Path (relative, "/"-separated) to its facts.
using LocalTree = std::map<std::string, LocalFacts>;
using RemoteTree = std::map<std::string, RemoteFacts>;

// Every regular file beneath `root`, links and other entries passed over.
// Throws FileError or LinkInTheWay when `root` cannot be read; a folder below
// that cannot be read throws too, so a comparison never reads a part as the
// whole.
LocalTree local_tree(const LocalFolder &root);

// One input per path of either tree, in path order, with its record.
std::vector<CompareInput> compare_inputs(const LocalTree &local, const RemoteTree &remote,
                                         const PublishedFiles &record);

}  // namespace kestrin::publish
