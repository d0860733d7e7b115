#include "supporttool/SupportDialog.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "quoraxlib/log.h"
#include "supporttool/placement.h"
#include "supporttool/resources.h"

namespace supporttool {

namespace {

constexpr guint kPulseInterval = 100;  // milliseconds

int pixelsX(int units) {
    return unitsToPixelsX(units);
}
int pixelsY(int units) {
    return unitsToPixelsY(units);
}

ScreenRect toScreenRect(const GdkRectangle& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

}  // namespace

struct SupportDialog::PlatformData {
    Arguments arguments;
    JobThread::Job work;
    GtkWidget* window = nullptr;  // null once destroyed
    GtkWidget* message = nullptr;
    GtkWidget* progress = nullptr;
    GtkWidget* ok = nullptr;
    guint pulseSource = 0;
    std::unique_ptr<JobThread> thread;
    bool running = false;
    bool succeeded = false;

    void build();
    void place();
    void startJob();
    void finishJob(bool result);
    void setMessage(int id);
    void stopPulse();

    static gboolean pulse(gpointer progress);
    static void destroyed(GtkWidget*, gpointer self);
    static void okClicked(GtkButton*, gpointer self);
};

void SupportDialog::PlatformData::build() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), quoraxlib::toNarrow(kToolTitle, true).c_str());
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
    g_signal_connect(window, "destroy", G_CALLBACK(&PlatformData::destroyed), this);

    // The template's positions become margins of one column, so that a larger font pushes the
    // controls apart instead of overlapping them.
    const int width = pixelsX(kDialogSize.width);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(column, width, pixelsY(kDialogSize.height));

    message = gtk_label_new("Static");
    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(message), 1);
    gtk_label_set_xalign(GTK_LABEL(message), 0);
    gtk_label_set_yalign(GTK_LABEL(message), 0);
    gtk_widget_set_size_request(message, -1, pixelsY(kMessageBox.height));
    gtk_widget_set_margin_top(message, pixelsY(kMessageBox.y));
    gtk_widget_set_margin_start(message, pixelsX(kMessageBox.x));
    gtk_widget_set_margin_end(message, width - pixelsX(kMessageBox.x + kMessageBox.width));
    gtk_box_pack_start(GTK_BOX(column), message, FALSE, FALSE, 0);

    progress = gtk_progress_bar_new();
    gtk_widget_set_size_request(progress, -1, pixelsY(kProgressBox.height));
    gtk_widget_set_margin_top(progress, pixelsY(kProgressBox.y) - pixelsY(kMessageBox.y + kMessageBox.height));
    gtk_widget_set_margin_start(progress, pixelsX(kProgressBox.x));
    gtk_widget_set_margin_end(progress, width - pixelsX(kProgressBox.x + kProgressBox.width));
    gtk_box_pack_start(GTK_BOX(column), progress, FALSE, FALSE, 0);

    ok = gtk_button_new_with_label("OK");
    gtk_widget_set_halign(ok, GTK_ALIGN_END);
    gtk_widget_set_size_request(ok, pixelsX(kOkBox.width), pixelsY(kOkBox.height));
    gtk_widget_set_margin_top(ok, pixelsY(kOkBox.y) - pixelsY(kProgressBox.y + kProgressBox.height));
    gtk_widget_set_margin_end(ok, width - pixelsX(kOkBox.x + kOkBox.width));
    gtk_widget_set_can_default(ok, TRUE);
    gtk_widget_set_sensitive(ok, FALSE);
    g_signal_connect(ok, "clicked", G_CALLBACK(&PlatformData::okClicked), this);
    gtk_box_pack_start(GTK_BOX(column), ok, FALSE, FALSE, 0);

    gtk_container_add(GTK_CONTAINER(window), column);
    gtk_widget_grab_default(ok);
    gtk_widget_show_all(column);
}

void SupportDialog::PlatformData::place() {
    GdkDisplay* display = gtk_widget_get_display(window);
    std::vector<ScreenRect> monitors;
    int primary = 0;
    GdkMonitor* primaryMonitor = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor == primaryMonitor)
            primary = i;
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        monitors.push_back(toScreenRect(geometry));
    }
    const int chosen = nearestMonitor(monitors, primary, arguments.parent);
    if (chosen < 0)
        return;
    GdkRectangle work;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, chosen), &work);
    GtkRequisition size;
    gtk_widget_get_preferred_size(window, nullptr, &size);
    const ScreenPoint corner = centreIn(toScreenRect(work), size.width, size.height);
    gtk_window_move(GTK_WINDOW(window), corner.x, corner.y);
}

void SupportDialog::PlatformData::startJob() {
    const Job job = arguments.job;
    setMessage(runningStringId(job));
    pulseSource = g_timeout_add(kPulseInterval, &PlatformData::pulse, progress);
    running = true;
    thread = std::make_unique<JobThread>(
        work, [this](bool result) { finishJob(result); }, g_main_context_default());
    if (!thread->resume()) {
        QLOG(L"Unable to start the job's thread.");
        thread.reset();
        finishJob(false);
    }
}

void SupportDialog::PlatformData::finishJob(bool result) {
    // The thread object stays until the dialog goes: this runs inside its completion call.
    if (thread)
        thread->join();
    running = false;
    succeeded = result;
    if (!window)
        return;
    stopPulse();
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress), result ? 1.0 : 0.0);
    setMessage(outcomeStringId(arguments.job, result));
    gtk_widget_set_sensitive(ok, TRUE);
    gtk_widget_grab_focus(ok);
    if (!arguments.waitForOk)
        gtk_widget_destroy(window);
}

void SupportDialog::PlatformData::setMessage(int id) {
    const std::string text = quoraxlib::toNarrow(loadString(id), true);
    gtk_label_set_text(GTK_LABEL(message), text.c_str());
    // The same line on standard output tells a script or a terminal what the dialog shows.
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void SupportDialog::PlatformData::stopPulse() {
    if (pulseSource)
        g_source_remove(pulseSource);
    pulseSource = 0;
}

gboolean SupportDialog::PlatformData::pulse(gpointer progress) {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(progress));
    return G_SOURCE_CONTINUE;
}

void SupportDialog::PlatformData::destroyed(GtkWidget*, gpointer self) {
    auto* data = static_cast<PlatformData*>(self);
    data->stopPulse();
    data->window = nullptr;
    gtk_main_quit();
}

void SupportDialog::PlatformData::okClicked(GtkButton*, gpointer self) {
    gtk_widget_destroy(static_cast<PlatformData*>(self)->window);
}

SupportDialog::SupportDialog(const Arguments& arguments, JobThread::Job work)
    : platform_(std::make_unique<PlatformData>()) {
    platform_->arguments = arguments;
    platform_->work = std::move(work);
}

SupportDialog::~SupportDialog() {
    if (platform_->window) {
        g_signal_handlers_disconnect_by_data(platform_->window, platform_.get());
        gtk_widget_destroy(platform_->window);
    }
    platform_->stopPulse();
}

void SupportDialog::show() {
    platform_->build();
    platform_->place();
    gtk_widget_show(platform_->window);
    platform_->startJob();
}

bool SupportDialog::jobRunning() const {
    return platform_->running;
}

bool SupportDialog::jobSucceeded() const {
    return platform_->succeeded;
}

}  // namespace supporttool
