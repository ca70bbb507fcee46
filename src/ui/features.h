#pragma once
// The feature windows that hang off the library window, each adding its own menus and actions.
class WindowContext;

namespace features {

// Installs every feature into the window's frame, in the order of the menu bar.
void install_all(WindowContext& context);

}  // namespace features
