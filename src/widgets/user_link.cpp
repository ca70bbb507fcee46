#include "widgets/user_link.h"

#include "modules/logging.h"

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

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &UserLinkDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &UserLinkDialog::reject);
    connect(title_edit, &QLineEdit::textChanged, this, &UserLinkDialog::_update_ok);
    connect(url_edit, &QLineEdit::textChanged, this, &UserLinkDialog::_update_ok);
    _update_ok();
}

void UserLinkDialog::_update_ok()
{
    const bool complete = !title_edit->text().trimmed().isEmpty() && !url_edit->text().trimmed().isEmpty();
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(complete);
}

void UserLinkDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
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
