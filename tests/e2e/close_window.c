/* Asks the windows of a process to close the way a window manager does: a WM_DELETE_WINDOW client message.
 *   tavrin-close-window PID     exit 0 when at least one mapped top-level window of PID was asked */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

static long window_pid(Display* display, Window window, Atom pid_atom) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    long pid = -1;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success && data && count == 1)
        pid = (long)*(unsigned long*)data;
    if (data) XFree(data);
    return pid;
}

// Windows may vanish while the tree is walked; such a window is simply skipped.
static int ignore_x_error(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: tavrin-close-window PID\n");
        return 2;
    }
    long pid = strtol(argv[1], NULL, 10);
    Display* display = XOpenDisplay(NULL);
    XSetErrorHandler(ignore_x_error);
    if (!display) {
        fprintf(stderr, "tavrin-close-window: cannot open display\n");
        return 2;
    }
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root_return, parent, *children = NULL;
    unsigned int count = 0;
    int sent = 0;
    XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        if (window_pid(display, children[i], pid_atom) != pid) continue;
        XEvent event = {0};
        event.xclient.type = ClientMessage;
        event.xclient.window = children[i];
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)delete_window;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, children[i], False, NoEventMask, &event);
        sent++;
    }
    if (children) XFree(children);
    XSync(display, False);
    XCloseDisplay(display);
    if (!sent) fprintf(stderr, "tavrin-close-window: no mapped window of process %ld\n", pid);
    return sent ? 0 : 1;
}
