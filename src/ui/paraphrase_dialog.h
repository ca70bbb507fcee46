#pragma once
// The result of a paraphrase, shown to the user to copy, print, save or ask for another version
// of. Also the shared way of calling the paraphrasing service from a window: on a worker
// thread, with the wait cursor, while the window keeps painting and input is held back.
#include <QtCore/QString>
#include <QtWidgets/QDialog>

class QObject;
class QPushButton;
class QTextEdit;

namespace paraphrase_dialog {

// The first widget up the parent chain, `start` included, whose current_gpt_model property is
// not blank after trimming; `fallback` when there is none.
QString model_from_parents(const QObject* start, const QString& fallback);

// paraphrase_text_with_gpt(text, model) on one worker thread; the calling thread processes
// events meanwhile (user input excluded). Errors of the service are thrown again here.
QString paraphrase_in_background(const QString& text, const QString& model);

}  // namespace paraphrase_dialog

class ParaphraseDialog : public QDialog {
    Q_OBJECT
public:
    explicit ParaphraseDialog(const QString& paraphrase_text, QWidget* parent = nullptr);

    QString model() const { return model_; }
    QString original_text() const { return text_; }
    QTextEdit* result_area() const { return result_; }

    void copy_result();
    void print_result();
    void save_result();
    void try_again();

private:
    void show_result(const QString& text);

    QString text_;
    QString model_;
    QTextEdit* result_ = nullptr;
};
