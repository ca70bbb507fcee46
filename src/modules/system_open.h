#pragma once
// Opens a file or folder with the application the desktop associates with it, and web pages in
// the default browser. Whatever these start runs without the OpenAI key in its environment: a
// key loaded from a ".env" file must not reach a PDF viewer or a browser.
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class QUrl;

namespace system_open {

// True when a viewer was started for the file or folder. On Linux the opener ("xdg-open") is
// watched for a short while: when it ends with a failure (no application for the file) in that
// time the result is false. Its output goes to the log at debug level.
bool open_path(const QString& path);

// Opens a web or mail address in the default browser or mail program, watched as open_path
// watches its opener: false when it could not be opened (logged at warning level with the
// reason; what the opener printed goes to the log at debug level). Windows reached from a menu
// or a button tell the user through widgets/user_notices.h, which calls this.
bool open_url_watched(const QUrl& url);

// Hands `url` to the desktop's services (default browser, mail program), with the OpenAI key
// held out of what they start. False only when the desktop services report failure, which on
// Linux they never do once they started the opener: callers move to open_url_watched.
bool open_url(const QUrl& url);

// internal
// Replaces the desktop opener (tests record what would be opened); an empty function restores it.
void _set_opener(std::function<bool(const QString&)> opener);
// The same for web and mail addresses given to open_url_watched.
void _set_url_opener(std::function<bool(const QUrl&)> opener);
// The program started on Linux instead of "xdg-open" (tests use a script); empty restores it.
void _set_opener_program(const QString& program);
// How long open_path watches the opener for an early failure.
inline constexpr int OPENER_WATCH_MS = 2000;
// Names of environment variables that never reach a program started from here.
inline const QStringList SECRET_VARIABLES = {QStringLiteral("OPENAI_API_KEY")};
// Runs `action` with the secret variables removed from the process environment, restoring them
// afterwards (Qt's environment functions are serialised, so other threads never see a torn value).
void _with_secrets_hidden(const std::function<void()>& action);

}  // namespace system_open
