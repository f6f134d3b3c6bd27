/* The mapped top-level windows of a process, found without failing on windows that vanish meanwhile (xdotool's
 * search fails then):
 *   tavrin-process-windows find PID    prints the first one's id; exit 0 when there is one
 *   tavrin-process-windows close PID   asks each to close the way a window manager does, by a WM_DELETE_WINDOW
 *                                      client message; exit 0 when at least one was asked */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

static void ask_to_close(Display* display, Window window) {
    XEvent event = {0};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
}

int main(int argc, char** argv) {
    int close = argc == 3 && strcmp(argv[1], "close") == 0;
    if (argc != 3 || (!close && strcmp(argv[1], "find") != 0)) {
        fprintf(stderr, "usage: tavrin-process-windows find|close PID\n");
        return 2;
    }
    long pid = strtol(argv[2], NULL, 10);
    Display* display = XOpenDisplay(NULL);
    XSetErrorHandler(ignore_x_error);
    if (!display) {
        fprintf(stderr, "tavrin-process-windows: cannot open display\n");
        return 2;
    }
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Window root_return, parent, *children = NULL;
    unsigned int count = 0;
    int found = 0;
    XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count);
    for (unsigned int i = 0; i < count && (close || !found); ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        if (window_pid(display, children[i], pid_atom) != pid) continue;
        if (close) ask_to_close(display, children[i]);
        else printf("%lu\n", (unsigned long)children[i]);
        found++;
    }
    if (children) XFree(children);
    XSync(display, False);
    XCloseDisplay(display);
    if (!found) fprintf(stderr, "tavrin-process-windows: no mapped window of process %ld\n", pid);
    return found ? 0 : 1;
}
