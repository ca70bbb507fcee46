#pragma once
// The review fields of one article, read-only but selectable, with Print, Notes and Close. It
// shows the map it is given and hands printing and notes to the caller's callbacks, whose
// errors it logs and never lets escape.
//
// For a stored article (a map with its id) it also shows the evidence of its PDF: at the top
// the number of items to check and the record's details that the first pages contradict, under
// each field its statements, each marked supported or not with the passage that comes closest,
// its page and the matched words highlighted. "Check evidence" computes it again on a worker;
// a check running in the background (after an import) is shown as it runs and ends.
#include "modules/evidence.h"
#include "modules/records.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

class ArticleDetailsDialog : public QDialog {
    Q_OBJECT
public:
    using PrintCallback = std::function<void()>;
    using NotesCallback = std::function<void(QWidget* parent)>;

    // `details` is an article details map (or an article-data map); keys without a row are
    // ignored. Built, sized and placed here; the caller shows it.
    explicit ArticleDetailsDialog(const FieldMap& details, PrintCallback on_print = {}, NotesCallback on_open_notes = {},
                                  QWidget* parent = nullptr);
    ~ArticleDetailsDialog() override;

    // internal
    struct Row {
        QString key;
        QString label;
        QStringList alternatives;  // keys read, in order, when the key's value is missing or empty
    };
    static const QList<Row>& _rows();
    // The text a row shows, or nullopt when the row is left out.
    static std::optional<QString> _get_value(const FieldMap& details, const Row& row);
    // Colours from the palette, so the dialog reads well in light and dark modes.
    static QString _style_sheet(const QPalette& palette);
    void _on_print();
    void _on_open_notes();

    // The evidence: "Check evidence", its Cancel, what the bar at the top reads, the plain text
    // of the statements shown under a field, and whether a check of this article is running.
    void _check_evidence();
    void _cancel_check();
    QString _evidence_summary() const;
    QStringList _evidence_checks() const;
    QStringList _statement_texts(const QString& field) const;
    bool _checking() const { return checking_; }
    // A statement as rich text: its verdict, its text and the passage that comes closest, with
    // the words it shares with the statement highlighted. Every text in it is escaped.
    static QString _statement_html(const evidence::StatementEvidence& statement);
    static QString _highlighted(const QString& statement, const QString& passage);

private:
    void _place();
    void _build_evidence_bar(QVBoxLayout* panel_layout);
    void _load_evidence();
    void _show_evidence();
    void _set_checking(bool on, bool own);
    void _on_check_started(qint64 id);
    void _on_check_finished(qint64 id, int outcome, int check_count);

    PrintCallback on_print_;
    NotesCallback on_open_notes_;

    qint64 id_ = 0;  // of the stored article; 0 for a map without one
    bool has_pdf_ = false;
    std::optional<evidence::ArticleEvidence> evidence_;
    QString evidence_problem_;  // why the evidence could not be read
    QHash<QString, QVBoxLayout*> field_layouts_;
    QList<QWidget*> statement_widgets_;
    QWidget* evidence_bar_ = nullptr;
    QLabel* evidence_summary_ = nullptr;
    QLabel* evidence_checks_ = nullptr;
    QPushButton* check_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QProgressBar* progress_ = nullptr;
    bool checking_ = false;
    bool own_check_ = false;
    std::shared_ptr<std::atomic_bool> cancel_;
};
