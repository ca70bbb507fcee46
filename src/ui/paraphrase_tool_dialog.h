#pragma once
// The stand-alone paraphrase tool: the user pastes or writes a passage, asks for a paraphrase,
// may ask again, and copies the result. Opened from the menu bar's "Paraphrase".
#include "modules/ai_handler.h"

#include <QtCore/QString>
#include <QtWidgets/QDialog>

class QPushButton;
class QTextEdit;
class WindowContext;

class ParaphraseToolDialog : public QDialog {
    Q_OBJECT
public:
    explicit ParaphraseToolDialog(QWidget* parent = nullptr, const QString& model = ai_handler::DEFAULT_MODEL);

    QString model() const { return model_; }
    QString last_input() const { return last_input_; }
    QTextEdit* input_area() const { return input_; }
    QTextEdit* result_area() const { return result_; }
    QPushButton* paraphrase_button() const { return paraphrase_button_; }
    QPushButton* try_again_button() const { return try_again_button_; }
    QPushButton* copy_button() const { return copy_button_; }

    void run_paraphrase();
    void try_again();
    void copy_result();

private:
    QString model_;
    QString last_input_;
    QTextEdit* input_ = nullptr;
    QTextEdit* result_ = nullptr;
    QPushButton* paraphrase_button_ = nullptr;
    QPushButton* try_again_button_ = nullptr;
    QPushButton* copy_button_ = nullptr;
};

namespace paraphrase_tool_dialog {

// Adds the menu bar's "Paraphrase" before the Tools menu.
void install(WindowContext& context);

}  // namespace paraphrase_tool_dialog
