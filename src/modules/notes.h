#pragma once
// The research notebooks: table `notebooks` in the same database as the article records,
// reached through the same connection layer. Every function opens its own unit of work. The
// write functions log a failure and raise it again; invalid titles raise InvalidValueError.
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <compare>
#include <optional>
#include <stdexcept>

namespace notes {

class InvalidValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline const QString EMPTY_TITLE_MESSAGE = QStringLiteral("Notebook title cannot be empty.");
// 'A notebook "Ideas" already exists.'
QString already_exists_message(const QString& trimmed_title);

// A stored time: UTC without a zone mark, to the microsecond, as the column's text holds it
// ("2024-05-01 14:03:59.123456").
struct NotebookTime {
    qint64 usecs = 0;  // since the epoch, UTC

    static NotebookTime now();
    // The stored text form; also reads "T" for the blank and fewer (or no) fraction digits.
    static std::optional<NotebookTime> parse(const QString& text);
    QString to_text() const;
    QDateTime to_datetime() const;  // UTC, to the millisecond
    auto operator<=>(const NotebookTime&) const = default;
};

// A snapshot of one row.
struct Notebook {
    qint64 id = 0;
    QString title;
    QString content;
    std::optional<NotebookTime> created_at;
    std::optional<NotebookTime> updated_at;
};

// One row without its content: what a list of notebooks needs.
struct NotebookSummary {
    qint64 id = 0;
    QString title;
    std::optional<NotebookTime> created_at;
    std::optional<NotebookTime> updated_at;
};

void init_notebooks_db();
QStringList get_all_notebook_titles();
// Ids, titles and times of every notebook, ordered by title, in one query.
QList<NotebookSummary> get_all_notebook_summaries();
std::optional<Notebook> get_notebook_by_title(const QString& title);
std::optional<Notebook> get_notebook_by_id(qint64 id);
Notebook create_notebook(const QString& title, const QString& content = QString());
std::optional<Notebook> update_notebook(qint64 notebook_id, const QString& content);
std::optional<Notebook> rename_notebook(qint64 notebook_id, const QString& new_title);
bool delete_notebook(qint64 notebook_id);

}  // namespace notes
