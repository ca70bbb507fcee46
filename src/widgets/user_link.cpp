/*
 * Takes a link title and a web address from the user and lets the dialog close only on a pair that
 * can be used. Each edit of a field runs _update_ok(), which enables OK while both fields hold
 * text, and accept() then tests the address itself. The test and get_data() go through the same
 * normalise_url(), so the address that was checked is the one handed back. A caller fills the
 * fields if it wants to, runs the dialog and reads get_data() once it was accepted.
 */
#include "widgets/user_link.h"

#include "modules/custom_links.h"
#include "modules/logging.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace user_link {

QString normalise_url(const QString& url)
{
    const QString t = url.trimmed();
    if (t.isEmpty()) return t;
    if (t.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
        t.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
        return t;
    return QStringLiteral("https://") + t;
}

bool _is_web_address(const QString& typed)
{
    // Another scheme named in front ("javascript:", "mailto:", "file:") is refused as such, not
    // read as a host once "https://" is put before it; "localhost:8080" names a port.
    static const QRegularExpression other_scheme(QStringLiteral("^\\s*([A-Za-z][A-Za-z0-9+.-]*):(?!\\d)"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = other_scheme.match(typed);
    if (m.hasMatch()) {
        const QString scheme = m.captured(1).toLower();
        if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) return false;
    }
    return custom_links::is_web_link(normalise_url(typed));
}

}  // namespace user_link

UserLinkDialog::UserLinkDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Quenmira \u2014 Custom Link"));
    resize(400, 150);
    setMinimumSize(400, 150);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Link Title:"), this));
    title_edit = new QLineEdit(this);
    title_edit->setPlaceholderText(QStringLiteral("Enter link title."));
    layout->addWidget(title_edit);
    layout->addWidget(new QLabel(QStringLiteral("Link URL:"), this));
    url_edit = new QLineEdit(this);
    url_edit->setPlaceholderText(QStringLiteral("Enter URL (including https://)."));
    layout->addWidget(url_edit);
    // What is wrong with the address, shown when OK is pressed on one that cannot be opened.
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("linkProblem"));
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #b91c1c;"));
    problem_->hide();
    layout->addWidget(problem_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &UserLinkDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &UserLinkDialog::reject);
    connect(title_edit, &QLineEdit::textChanged, this, &UserLinkDialog::_update_ok);
    connect(url_edit, &QLineEdit::textChanged, this, &UserLinkDialog::_update_ok);
    // No textChanged has been sent yet, so this call is what makes OK start out disabled.
    _update_ok();
}

void UserLinkDialog::_update_ok()
{
    problem_->hide();
    const bool complete = !title_edit->text().trimmed().isEmpty() && !url_edit->text().trimmed().isEmpty();
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(complete);
}

void UserLinkDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The size has to be settled before the frame is measured, or the dialog would be centred by
    // its old size. move() places the window frame, hence frameGeometry() and not geometry().
    adjustSize();
    QWidget* owner = parentWidget();
    if (owner && owner->isVisible()) {
        QRect frame = frameGeometry();
        frame.moveCenter(owner->frameGeometry().center());
        move(frame.topLeft());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    title_edit->setFocus();
    logging::debug(QStringLiteral("UserLinkDialog opened"));
}

void UserLinkDialog::accept()
{
    // The Enter key reaches accept() even while OK is disabled.
    if (!buttons_->button(QDialogButtonBox::Ok)->isEnabled()) return;
    const QString normalised = user_link::normalise_url(url_edit->text());
    // Checked here, not on the first click: "javascript:alert(1)" would be stored as
    // "https://javascript:alert(1)" and refused only when opened. The text stays as typed.
    if (!user_link::_is_web_address(url_edit->text())) {
        // The address field is not rewritten on this path: a changed text would run _update_ok()
        // and hide the message at once.
        problem_->setText(user_link::NOT_A_WEB_ADDRESS);
        problem_->show();
        adjustSize();  // taller by the line, never narrower than the minimum
        url_edit->setFocus();
        logging::debug(logging::fmt("UserLinkDialog refused the address %s", url_edit->text()));
        return;
    }
    if (normalised != url_edit->text()) url_edit->setText(normalised);
    QDialog::accept();
}

QPair<QString, QString> UserLinkDialog::get_data() const
{
    const QString title = title_edit->text().trimmed();
    const QString url = user_link::normalise_url(url_edit->text());
    logging::debug(logging::fmt("UserLinkDialog returning: title=%s, url=%s", title, url));
    return {title, url};
}
