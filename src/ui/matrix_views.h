#pragma once
// The launcher of the analysis views over the articles visible in the library table: the
// "Synthesis Matrix" actions, the chooser, and the view windows it opens with one set of
// arguments bound to the library window.
#include "widgets/matrix_view_parts.h"

#include <QtCore/QString>

class QDialog;
class WindowContext;

namespace matrix_views {

using matrix_view_parts::ViewArguments;

// Whether the chooser offers the theme window (it lives in its own module).
inline constexpr bool THEMES_VIEW_AVAILABLE = true;

// Adds "Synthesis Matrix" to the menu bar and "Synthesis Matrix…" atop the Tools menu.
void install(WindowContext& context);

// The launcher: checks that articles are visible, asks which view to open and opens it.
void open_synthesis_matrix_dialog(WindowContext& context);

// The arguments for the views, bound to the library window.
ViewArguments view_arguments(WindowContext& context);

// The window of a view ("synthesis", "overlap", "components", "themes"), not yet shown.
QDialog* create_view_dialog(const QString& view, const ViewArguments& arguments);

}  // namespace matrix_views
