#pragma once
// "Recommend Citation(s)": the user types a passage, every article of the library is ranked
// against it by the recommendation engine on one worker thread behind a busy progress dialog,
// and the five best matches are listed with their scores; a double-click opens a match's PDF.
#include "modules/recommendation_engine.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

class QPlainTextEdit;
class QProgressDialog;
class QTableWidget;
class WindowContext;

namespace recommendation_dialog {

// Empty for an empty text; otherwise every "(...)" on a line removed together with the
// whitespace before it, and the result trimmed.
QString strip_parentheses(const QString& text);

// The selected cells as text: one cell alone, else ordered by row and column, the cells of a
// row joined by tabs and the rows by line breaks; empty when nothing is selected.
QString _selection_text(const QTableWidget* table);

}  // namespace recommendation_dialog

class RecommendationInputDialog : public QDialog {
    Q_OBJECT
public:
    explicit RecommendationInputDialog(QWidget* parent = nullptr);

    // The entered text without leading and trailing whitespace.
    QString get_text() const;

    QPlainTextEdit* text_edit = nullptr;
};

class RecommendationDialog : public QDialog {
    Q_OBJECT
public:
    using OpenPdf = std::function<bool(qint64 id)>;

    // `open_pdf` opens a record's PDF (the article store's by default).
    RecommendationDialog(const QList<recommendation_engine::Recommendation>& recommendations, QWidget* parent = nullptr,
                         OpenPdf open_pdf = {});

    // internal
    QTableWidget* _table() const { return table_; }
    void _open_row(int row);
    void _copy_selection();
    // Author column: a third of the table's visible width, at least 260 pixels.
    void _size_author_column();

private:
    void _size_and_place();

    QList<recommendation_engine::Recommendation> recommendations_;
    OpenPdf open_pdf_;
    QTableWidget* table_ = nullptr;
};

namespace recommendation_dialog {

inline constexpr int ROW_HEIGHT = 44;
inline constexpr int TOP_N = 5;

// The model's download when it is missing (model_download_dialog), the input dialog, then the
// run when it is accepted.
void show_recommendations_dialog(WindowContext& context);
// The run for an accepted input dialog: nothing for an empty text; otherwise the ranking and
// then the result dialog (or the box that says why there is none).
void _run_recommendations_from_dialog(WindowContext& context, RecommendationInputDialog* dialog);

// The ranking of `articles` against `query` behind the busy progress dialog, on one worker.
// None when there is nothing to show: no articles, or the engine failed (each with its box).
std::optional<QList<recommendation_engine::Recommendation>> _rank_with_progress(QWidget* window, const QString& query,
                                                                                const QList<JournalReview>& articles);

// "Recommend Citation(s)" in the menu bar, after "My Searches".
void install(WindowContext& context);

}  // namespace recommendation_dialog
