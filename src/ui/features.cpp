#include "ui/features.h"

#include "ui/ai_declaration_dialog.h"
#include "ui/article_export.h"
#include "ui/matrix_views.h"
#include "ui/notes_manager.h"
#include "ui/paraphrase_tool_dialog.h"
#include "ui/search_pdfs_dialog.h"
#include "widgets/recommendation_dialog.h"
#include "widgets/resources_menu.h"
#include "widgets/saved_filters_menu.h"
#include "widgets/window_context.h"

namespace features {

void install_all(WindowContext& context)
{
    // One call per feature, in the order its entries appear in the menu bar: each adds its
    // top-level entries before the Reading List menu ("Notes Manager") or before the Tools
    // menu (the others, in this order), so the order of these calls is the menu bar's.
    //   "Notes Manager"            notes
    //   "My Searches"              saved filters
    //   "Recommend Citation(s)"    recommendations
    //   "Search PDFs"              full-text search of the stored PDFs
    //   "Synthesis Matrix"         matrix views (also "Synthesis Matrix…" atop Tools)
    //   "Paraphrase"               paraphrase tool
    //   "Resources"                resources menu (also File → "Add Custom Link")
    //   Tools → "Artificial Intelligence Declaration…" last
    article_export::install(context);  // the details dialog's "Print"; no menu entry
    notes_manager::install(context);
    saved_filters_menu::install(context);
    recommendation_dialog::install(context);
    search_pdfs_dialog::install(context);
    matrix_views::install(context);
    paraphrase_tool_dialog::install(context);
    resources_menu::install(context);
    ai_declaration_dialog::install(context);
}

}  // namespace features
