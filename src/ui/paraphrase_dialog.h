#pragma once
// The result of a paraphrase, shown to the user to copy, print, save or ask for another version
// of. Also the shared way of calling the paraphrasing service from a window: on a worker
// thread, while the window keeps painting and a busy box offers Cancel.
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

class QObject;
class QWidget;
class QPushButton;
class QTextEdit;

namespace paraphrase_dialog {

// The first widget up the parent chain, `start` included, whose current_gpt_model property is
// not blank after trimming; `fallback` when there is none.
QString model_from_parents(const QObject* start, const QString& fallback);

// The passage as it is sent: trimmed, without the object replacement characters that stand for
// pasted images (the model would receive them as text).
QString passage_text(const QString& text);

// paraphrase_text_with_gpt(passage_text(text), model) on one worker thread while the busy box
// over `parent` offers Cancel. Errors of the service are thrown again here;
// ai_handler::RequestCancelled when the user cancelled.
QString paraphrase_in_background(const QString& text, const QString& model, QWidget* parent);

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
    void set_actions_enabled(bool enabled);

    QList<QPushButton*> actions_;  // every button but Close
    QString shown_;                // the result the area shows

    QString text_;
    QString model_;
    QTextEdit* result_ = nullptr;
};
