/*
 * Opens the analysis views over the articles currently visible in the library window. A menu
 * action runs the launcher, which stops when nothing is visible, lets the user pick a view in a
 * modal chooser, binds the window's lists and callbacks into one set of arguments and passes the
 * new view on to be shown. The callbacks and both menu actions keep a plain pointer to the window
 * context, so the context must outlive them.
 */
#include "ui/matrix_views.h"

#include "config.h"
#include "ui/components_matrix_dialog.h"
#include "ui/matrix_view_chooser_dialog.h"
#include "ui/overlap_grid_dialog.h"
#include "ui/synthesis_matrix_dialog.h"
#include "ui/theme_matrix_dialog.h"
#include "widgets/dialogs.h"
#include "widgets/window_context.h"

#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMenu>

namespace matrix_views {

ViewArguments view_arguments(WindowContext& context)
{
    ViewArguments a;
    a.db_handler = matrix_feeds::article_store();
    a.parent = config::IS_MAC ? nullptr : context.parent_widget();
    WindowContext* ctx = &context;
    // The callbacks read the window's lists at the moment of the call, so a view left open
    // beside the window (macOS) always sees the table as it is then.
    a.get_visible_articles = [ctx]() { return matrix_feeds::VisibleArticles(ctx->visible_articles()); };
    a.open_article_callback = [ctx](qint64 id) { ctx->open_article_details(id); };
    a.open_pdf_callback = [ctx](qint64 id) { return ctx->open_pdf(id); };
    return a;
}

QDialog* create_view_dialog(const QString& view, const ViewArguments& a)
{
    if (view == QLatin1String("synthesis")) return new SynthesisMatrixDialog(a);
    if (view == QLatin1String("overlap")) return new OverlapGridDialog(a);
    if (view == QLatin1String("components")) return new ComponentsMatrixDialog(a);
    // A name that matches none of the three above ends here, not just "themes", so an unknown name
    // opens the theme view instead of giving null.
    return new ThemeMatrixDialog(a);
}

void open_synthesis_matrix_dialog(WindowContext& context)
{
    QWidget* window = context.parent_widget();
    if (context.visible_articles().isEmpty()) {
        dialogs::information(window, QStringLiteral("Synthesis Matrix"),
                             QStringLiteral("No articles are currently visible to build a matrix from."));
        return;
    }
    // exec() runs its own event loop, in which the parent can be destroyed and take the chooser
    // with it. The QPointer then reads null, choice stays empty and nothing is opened or deleted
    // twice.
    QPointer<MatrixViewChooserDialog> chooser = new MatrixViewChooserDialog(
        config::IS_MAC ? nullptr : window, QStringLiteral("synthesis"), true, THEMES_VIEW_AVAILABLE);
    const int result = chooser->exec();
    std::optional<MatrixViewChoice> choice;
    if (chooser) {
        choice = chooser->get_choice();
        delete chooser;
    }
    if (result != QDialog::Accepted || !choice) return;

    const ViewArguments arguments = view_arguments(context);
    matrix_view_parts::show_view_dialog(create_view_dialog(choice->view, arguments), arguments);
}

void install(WindowContext& context)
{
    WindowContext* ctx = &context;
    QMenu* tools = context.tools_menu();
    QAction* top = context.add_top_level_action(QStringLiteral("Synthesis Matrix"), tools ? tools->menuAction() : nullptr);
    QObject::connect(top, &QAction::triggered, top, [ctx]() { open_synthesis_matrix_dialog(*ctx); });
    if (tools) {
        auto* entry = new QAction(QStringLiteral("Synthesis Matrix…"), tools);
        // In an empty menu value(0, nullptr) gives null, and insertAction then appends the entry.
        tools->insertAction(tools->actions().value(0, nullptr), entry);
        QObject::connect(entry, &QAction::triggered, entry, [ctx]() { open_synthesis_matrix_dialog(*ctx); });
    }
}

}  // namespace matrix_views
