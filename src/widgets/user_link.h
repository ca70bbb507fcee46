#pragma once
// The dialog in which the user enters or edits a custom link of the "Resources" menu.
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QShowEvent;

namespace user_link {

// Trimmed; "https://" put in front of a non-empty address that starts with neither "http://"
// nor "https://" (in any case).
QString normalise_url(const QString& url);

// Shown in the dialog when OK is pressed on an address that, normalised, is no web address
// with a host.
inline const QString NOT_A_WEB_ADDRESS = QStringLiteral(
    "This is not a web address. Enter an address with a host name, such as https://example.org; "
    "only http:// and https:// links can be added.");

// internal
// Whether the address as typed is, normalised, a web address with a host (and names no other
// scheme in front).
bool _is_web_address(const QString& typed);

}  // namespace user_link

class UserLinkDialog : public QDialog {
    Q_OBJECT
public:
    explicit UserLinkDialog(QWidget* parent = nullptr);

    // The trimmed title and the normalised URL.
    QPair<QString, QString> get_data() const;

    void accept() override;

    // Callers may prefill these.
    QLineEdit* title_edit = nullptr;
    QLineEdit* url_edit = nullptr;

    // internal
    QDialogButtonBox* _buttons() const { return buttons_; }
    // The line saying what is wrong with the address; hidden while there is nothing to say.
    QLabel* _problem() const { return problem_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _update_ok();

    QDialogButtonBox* buttons_ = nullptr;
    QLabel* problem_ = nullptr;
};
