// The start-up benchmarks' floor: a window of the app's size and decoration
// (1200x660, no title bar) holding one web view, with nothing of the app
// linked in. It shows one line of text, or the page in the file given (a
// still copy of one of the app's screens, its images and fonts inline).
// usage: minimal_window [page.html]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 660);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gchar* page = nullptr;
  if (argc > 1 && !g_file_get_contents(argv[1], &page, nullptr, nullptr)) return 1;
  webkit_web_view_load_html(view, page ? page : "<!doctype html><p>Hello</p>", "about:blank");
  g_free(page);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
