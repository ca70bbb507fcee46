#include "ui/features.h"

#include "ui/matrix_views.h"
#include "ui/window_context.h"

namespace features {

void install_all(WindowContext& context)
{
    // One call per feature, in the order its entries appear in the menu bar: each adds its
    // top-level entries before the Reading List menu ("Notes Manager") or before the Tools
    // menu (the others, in this order), so the order of these calls is the menu bar's.
    //   "Notes Manager"            notes
    //   "My Searches"              saved filters
    //   "Recommend Citation(s)"    recommendations
    //   "Synthesis Matrix"         matrix views (also "Synthesis Matrix…" atop Tools)
    //   "Paraphrase"               paraphrase tool
    //   "Resources"                resources menu (also File → "Add Custom Link")
    //   Tools → "Artificial Intelligence Declaration…" last
    matrix_views::install(context);
}

}  // namespace features
