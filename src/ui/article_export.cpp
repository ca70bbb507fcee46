/*
 * Sends print requests for article details to the print handler, and saves the selected article as
 * an RIS file at a path the user picks, reporting the outcome in a message box.
 */
#include "ui/article_export.h"

#include "modules/records.h"
#include "modules/ris_exporter.h"
#include "modules/text_util.h"
#include "widgets/dialogs.h"
#include "widgets/print_handler.h"
#include "widgets/window_context.h"

#include <QtCore/QRegularExpression>

namespace article_export {

// Turns each run of other characters into one underscore and trims the ends: "AI & Ethics: a
// review?" gives "AI_Ethics_a_review.ris". The cut to 50 comes before the suffix, so a long title
// keeps its ".ris".
QString _default_file_name(const QString& title)
{
    // With Unicode properties on, accented and non-Latin letters count as word characters and
    // stay.
    static const QRegularExpression other(QStringLiteral("[^\\w\\d-]+"), QRegularExpression::UseUnicodePropertiesOption);
    QString name = QString(title).replace(other, QStringLiteral("_"));
    qsizetype start = 0;
    qsizetype end = name.size();
    while (start < end && name[start] == u'_') ++start;
    while (end > start && name[end - 1] == u'_') --end;
    name = name.mid(start, end - start);
    return text_util::left_chars(name, 50) + QStringLiteral(".ris");
}

void install(WindowContext& context)
{
    // The handler keeps a reference to the context, which must outlive it.
    context.set_details_print_handler([&context](const FieldMap& details, QWidget*) {
        print_handler::print_article_details(context.parent_widget(), details);
    });
}

void export_selected_article(WindowContext& context)
{
    QWidget* parent = context.parent_widget();
    const std::optional<JournalReview> article = context.current_article();
    if (!article) {
        dialogs::warning(parent, QStringLiteral("No Selection"), QStringLiteral("Please select an article to export."));
        return;
    }
    const FieldMap map = export_map(*article);
    const QString path = dialogs::get_save_file_name(
        parent, QStringLiteral("Export RIS File"), _default_file_name(article->title), QStringLiteral("RIS Files (*.ris)"));
    // An empty path means the user cancelled, so no message follows.
    if (path.isEmpty()) return;
    if (ris_exporter::export_to_ris(map, path))
        dialogs::information(parent, QStringLiteral("Export Successful"),
                             QStringLiteral("RIS file has been saved to:\n") + path);
    else
        dialogs::warning(parent, QStringLiteral("Export Failed"),
                         QStringLiteral("There was an error exporting the RIS file."));
}

}  // namespace article_export
