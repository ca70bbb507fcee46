#include "ui/features.h"

#include "ui/window_context.h"

namespace features {

void install_all(WindowContext& context)
{
    // One line per feature, in the order its entries appear in the menu bar.
    (void)context;
}

}  // namespace features
