/*
 * Turns two kinds of failure into warning boxes: a link that did not open, and state files that
 * were set aside. The first is reported to the caller as well, while the second is drained from
 * state_file's list and filtered by a set that lives as long as the process.
 */
#include "widgets/user_notices.h"

#include "modules/state_file.h"
#include "modules/system_open.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QSet>
#include <QtCore/QUrl>

namespace user_notices {

bool open_url(QWidget* parent, const QUrl& url)
{
    if (system_open::open_url_watched(url)) return true;
    const bool mail = url.scheme().compare(QStringLiteral("mailto"), Qt::CaseInsensitive) == 0;
    dialogs::warning(parent, QStringLiteral("Link Not Opened"),
                     QStringLiteral("The link could not be opened:\n") + url.toString() + QStringLiteral("\n\n") +
                         (mail ? QStringLiteral("Check that a mail program is set up to open mail links.")
                               : QStringLiteral("Check that a web browser is set up to open web links.")));
    return false;
}

void tell_of_kept_files(QWidget* parent)
{
    static QSet<QString> told;
    for (const state_file::KeptAside& kept : state_file::take_kept_aside()) {
        if (told.contains(kept.path)) continue;
        // The set holds the original path, not that of the kept copy, so a second copy of the same
        // file brings no second box.
        told.insert(kept.path);
        dialogs::warning(parent, QStringLiteral("File Kept Aside"),
                         QStringLiteral("%1 could not be read, so it was kept aside as\n%2\nand a new file was started. "
                                        "The kept file is unchanged.")
                             .arg(QDir::toNativeSeparators(kept.path), QDir::toNativeSeparators(kept.aside)));
    }
}

}  // namespace user_notices
