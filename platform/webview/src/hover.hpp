// A web view's second look at what is under a resting pointer.
#pragma once

#include <gtk/gtk.h>

namespace zuvo::webview::detail {

// WebKit reads what is under the pointer (the hovered element and the title it shows as the
// view's tooltip) only when the pointer moves. This hands the view a motion event at the place
// where the pointer already is, so that it reads them again; nothing happens unless the pointer
// is over the view with no other window of the program above it. Should GTK drop its tooltip
// before showing the answer (as it does half a second after a press hid it), the view has GTK ask
// once more, unless real pointer input came in between. Main thread.
void refresh_hover(GtkWidget* view);

}  // namespace zuvo::webview::detail
