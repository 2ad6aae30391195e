/* A window manager's view of the program's top-level windows, for the end-to-end tests.
 *   xwin close TITLE MIN_WIDTH  sends a close request (WM_DELETE_WINDOW), as a close button
 *                               does, to each viewable window with this title and at least
 *                               this width; exit 1 when none matched
 *   xwin state TITLE MIN_WIDTH  prints "viewable" or "hidden" for each window with this title
 *                               and at least this width
 *   xwin tray                   exit 0 when a tray host owns the screen's system tray
 *                               selection, 1 while none does
 *   xwin clipboard              prints the clipboard's text (UTF-8); exit 1 when no program
 *                               holds the clipboard or it has no text */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int has_title(Display* dpy, Window w, const char* title) {
    char* name = NULL;
    if (!XFetchName(dpy, w, &name) || !name) return 0;
    const int match = strcmp(name, title) == 0;
    XFree(name);
    return match;
}

static void send_close(Display* dpy, Window w) {
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
}

static int tray_owned(Display* dpy) {
    char name[64];
    snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, name, False)) != None;
}

/* Asks the clipboard's owner for its text and prints it; the caller bounds the wait. */
static int print_clipboard(Display* dpy) {
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom target = XInternAtom(dpy, "XWIN_CLIPBOARD", False);
    if (XGetSelectionOwner(dpy, clipboard) == None) return 1;
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(dpy, clipboard, utf8, target, w, CurrentTime);
    XEvent ev;
    do XNextEvent(dpy, &ev);
    while (ev.type != SelectionNotify);
    if (ev.xselection.property == None) return 1;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = NULL;
    if (XGetWindowProperty(dpy, w, target, 0, 1 << 20, False, AnyPropertyType, &type, &format, &n,
                           &after, &data) != Success || !data)
        return 1;
    fwrite(data, 1, n, stdout);
    XFree(data);
    return 0;
}

int main(int argc, char** argv) {
    const int tray = argc == 2 && strcmp(argv[1], "tray") == 0;
    const int clipboard = argc == 2 && strcmp(argv[1], "clipboard") == 0;
    if (!tray && !clipboard &&
        (argc != 4 || (strcmp(argv[1], "close") != 0 && strcmp(argv[1], "state") != 0))) {
        fprintf(stderr, "usage: xwin close|state TITLE MIN_WIDTH | xwin tray | xwin clipboard\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "xwin: cannot open the display\n");
        return 2;
    }
    if (tray) {
        const int owned = tray_owned(dpy);
        XCloseDisplay(dpy);
        return owned ? 0 : 1;
    }
    if (clipboard) {
        const int code = print_clipboard(dpy);
        XCloseDisplay(dpy);
        return code;
    }
    const int closing = strcmp(argv[1], "close") == 0;
    const int min_width = atoi(argv[3]);
    Window root = DefaultRootWindow(dpy), parent, *children = NULL;
    unsigned int n = 0;
    int matched = 0;
    if (XQueryTree(dpy, root, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes attr;
            if (!XGetWindowAttributes(dpy, children[i], &attr)) continue;
            if (attr.width < min_width || !has_title(dpy, children[i], argv[2])) continue;
            const int viewable = attr.map_state == IsViewable;
            if (closing) {
                if (!viewable) continue;
                send_close(dpy, children[i]);
            } else {
                printf("%s\n", viewable ? "viewable" : "hidden");
            }
            ++matched;
        }
        if (children) XFree(children);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return matched ? 0 : 1;
}
