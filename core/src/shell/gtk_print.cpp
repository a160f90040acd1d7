// Printing: window.print() shows the desktop's print dialog by itself; the desktop tests, which
// cannot answer a dialog, print to a PDF file instead.

#include <gtk/gtkunixprint.h>

#include <memory>
#include <string>
#include <string_view>

#include "shell/gtk_shell.hpp"

namespace tavelle::shell {
namespace gtk {

namespace {

// The file a test print goes to, kept on its operation.
const char* print_file(WebKitPrintOperation* operation) {
    return static_cast<const char*>(g_object_get_data(G_OBJECT(operation), "tavelle-print-file"));
}

}  // namespace

// Test hooks only: prints what the page asked to print into options_->print_to as a PDF, on
// A4 like the sheet, with no dialog, and reports {"hook": "printed"} or {"hook": "print-failed"}.
void GtkShell::print_to_file(WebKitPrintOperation* operation) {
    const std::string file = options_->print_to.string();
    auto fail = [&file](std::string_view why) {
        print_hook({{"hook", "print-failed"}, {"file", file}, {"error", why}});
    };

    // The file printer's name follows the desktop's language: find it by its backend.
    std::string printer;
    gtk_enumerate_printers(
        [](GtkPrinter* candidate, gpointer data) -> gboolean {
            const std::string_view backend = G_OBJECT_TYPE_NAME(gtk_printer_get_backend(candidate));
            if (backend != "GtkPrintBackendFile") return FALSE;
            *static_cast<std::string*>(data) = gtk_printer_get_name(candidate);
            return TRUE;
        },
        &printer, nullptr, TRUE);
    if (printer.empty()) return fail("no \"Print to File\" printer");

    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
    if (uri == nullptr) {
        fail(error != nullptr ? error->message : "not a file name");
        g_clear_error(&error);
        return;
    }
    std::unique_ptr<GtkPrintSettings, GObjectUnref> settings(gtk_print_settings_new());
    gtk_print_settings_set_printer(settings.get(), printer.c_str());
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    g_free(uri);
    std::unique_ptr<GtkPageSetup, GObjectUnref> page(gtk_page_setup_new());
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    gtk_page_setup_set_paper_size_and_default_margins(page.get(), a4);
    gtk_paper_size_free(a4);
    webkit_print_operation_set_print_settings(operation, settings.get());
    webkit_print_operation_set_page_setup(operation, page.get());

    // "failed" comes before "finished": a failed print reports once, as failed.
    g_object_set_data_full(G_OBJECT(operation), "tavelle-print-file", g_strdup(file.c_str()),
                           g_free);
    g_signal_connect(
        operation, "failed", G_CALLBACK(+[](WebKitPrintOperation* op, GError* failure, gpointer) {
            g_object_set_data(G_OBJECT(op), "tavelle-print-failed", GINT_TO_POINTER(1));
            print_hook({{"hook", "print-failed"},
                        {"file", print_file(op)},
                        {"error", failure != nullptr ? failure->message : ""}});
        }),
        nullptr);
    g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) {
                         if (g_object_get_data(G_OBJECT(op), "tavelle-print-failed") != nullptr)
                             return;
                         print_hook({{"hook", "printed"}, {"file", print_file(op)}});
                     }),
                     nullptr);
    webkit_print_operation_print(operation);
}

}  // namespace gtk
}  // namespace tavelle::shell
