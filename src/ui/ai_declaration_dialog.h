#pragma once
// Shows the declaration of generative AI use for a manuscript in the singular or plural voice
// and copies it to the clipboard.
#include <QtWidgets/QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class WindowContext;

class AIDeclarationDialog : public QDialog {
    Q_OBJECT
public:
    explicit AIDeclarationDialog(QWidget* parent = nullptr);

    void update_preview();
    void copy_to_clipboard();

    // internal
    QRadioButton* _single_button() const { return single_; }
    QRadioButton* _multiple_button() const { return multiple_; }
    QPlainTextEdit* _preview() const { return preview_; }
    QPushButton* _copy_button() const { return copy_; }
    QLabel* _status_label() const { return status_; }

private:
    void _reset_copy_state();

    QRadioButton* single_ = nullptr;
    QRadioButton* multiple_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    QPushButton* copy_ = nullptr;
    QLabel* status_ = nullptr;
};

namespace ai_declaration_dialog {

// Opens the dialog over the window, the platform's way.
void open_ai_declaration_dialog(WindowContext& context);
// Tools -> "Artificial Intelligence Declaration…", the menu's last entry.
void install(WindowContext& context);

}  // namespace ai_declaration_dialog
