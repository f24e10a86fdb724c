#pragma once
// SIGTERM, SIGINT and SIGHUP close the main window as the user's close does,
// so that its clean-up runs (a download's temporary file is removed) before
// the program ends.
class QWidget;

namespace kestrin {

// Called once, on the UI thread, before the event loop runs. The handler
// only writes a byte to a pipe; the UI thread reads it and closes `window`,
// after ending any modal dialog whose event loop runs above the window's.
// A signal that was ignored when the program started (SIGHUP under nohup)
// stays ignored. A second signal while the window closes ends the program at
// once, by that signal's default action.
void close_on_termination_signals(QWidget &window);

// Whether a termination signal has come: the window's close it makes asks
// nothing, since the program must end.
bool termination_signal_received();

}  // namespace kestrin
