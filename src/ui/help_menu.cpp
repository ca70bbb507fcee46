/*
 * Builds the Help menu, whose actions show the about box, run the disclaimer again or pass a
 * support mail link to user_notices. The handlers capture the parent window as a bare pointer and
 * are tied to the menu, so that window must stay alive as long as the menu can be used.
 */
#include "ui/help_menu.h"

#include "ui/app_info.h"
#include "ui/disclaimer_dialog.h"
#include "widgets/dialogs.h"
#include "widgets/user_notices.h"

#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

namespace help_menu {

QUrl _support_mail_url(const QString& query)
{
    // StrictMode rejects malformed input instead of repairing it, so the query must arrive
    // percent-encoded: "%20" for a space, as in "?subject=I%20have%20an%20Idea".
    return QUrl(QStringLiteral("mailto:") + app_info::SUPPORT_MAILBOX + query, QUrl::StrictMode);
}

QString _about_text()
{
    // Shown as rich text, so the name is escaped; each empty entry adds one more "<br>", giving a
    // blank line after the version.
    const QStringList lines = {
        QStringLiteral("%1 version: v.%2").arg(app_info::PRODUCT_NAME, app_info::VERSION),
        QString(),
        QStringLiteral("Release: %1").arg(app_info::RELEASE),
        QStringLiteral("Developed by ") + app_info::DEVELOPER_NAME.toHtmlEscaped(),
        QString(),
    };
    return lines.join(QStringLiteral("<br>"));
}

void show_about_dialog(QWidget* parent)
{
    dialogs::information(parent, QStringLiteral("About Quenmira"), _about_text(), QMessageBox::Ok, QMessageBox::NoButton,
                         Qt::RichText);
}

QMenu* create_help_menu(QMenuBar* menu_bar, QWidget* parent)
{
    QMenu* menu = menu_bar->addMenu(QStringLiteral("Help"));

    QObject::connect(menu->addAction(QStringLiteral("About")), &QAction::triggered, menu,
                     [parent]() { show_about_dialog(parent); });
    QObject::connect(menu->addAction(QStringLiteral("Disclaimer")), &QAction::triggered, menu, [parent]() {
        DisclaimerDialog dialog(parent);
        // The result is ignored, so dismissing the note early has no consequence here.
        dialog.exec();
    });
    menu->addSeparator();
    QObject::connect(menu->addAction(QStringLiteral("Contact support")), &QAction::triggered, menu,
                     [parent]() { user_notices::open_url(parent, _support_mail_url(QStringLiteral("?subject=Assistance%20required"))); });
    QObject::connect(menu->addAction(QStringLiteral("Have an Idea?")), &QAction::triggered, menu,
                     [parent]() { user_notices::open_url(parent, _support_mail_url(QStringLiteral("?subject=I%20have%20an%20Idea"))); });
    return menu;
}

}  // namespace help_menu
