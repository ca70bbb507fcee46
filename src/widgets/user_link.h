#pragma once
// The dialog in which the user enters or edits a custom link of the "Resources" menu.
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

class QDialogButtonBox;
class QLineEdit;
class QShowEvent;

namespace user_link {

// Trimmed; "https://" put in front of a non-empty address that starts with neither "http://"
// nor "https://" (in any case).
QString normalise_url(const QString& url);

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

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _update_ok();

    QDialogButtonBox* buttons_ = nullptr;
};
