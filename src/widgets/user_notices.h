#pragma once
// What the user is told about things outside the program's windows: a link that the desktop
// could not open, and a state file of the data folder that could not be read and was kept
// aside.
class QUrl;
class QWidget;

namespace user_notices {

// Opens a web or mail address in the default browser or mail program (system_open's watched
// opener); when that fails, a warning box above `parent` names the link. False then.
bool open_url(QWidget* parent, const QUrl& url);

// Tells the user of each state file kept aside since the last call (state_file.h), naming where
// it was kept; each file at most once per run, however often it is set aside again.
void tell_of_kept_files(QWidget* parent);

}  // namespace user_notices
