/* Prints the clipboard's contents in one format (a target such as text/uri-list), as the
   clipboard's owner converts them, to standard output. Exits 1 when the owner refuses the
   format or nobody owns the clipboard, 2 when the display cannot be opened.
   Usage: clipread TARGET */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) return 2;
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    Atom target = XInternAtom(dpy, argv[1], False);
    Atom prop = XInternAtom(dpy, "CLIPREAD", False);
    if (XGetSelectionOwner(dpy, clipboard) == None) return 1;
    XConvertSelection(dpy, clipboard, target, prop, w, CurrentTime);
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type != SelectionNotify) continue;
        if (ev.xselection.property == None) return 1;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = NULL;
        XGetWindowProperty(dpy, w, prop, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                           &after, &data);
        if (data) {
            fwrite(data, 1, count * (format / 8), stdout);
            XFree(data);
        }
        XCloseDisplay(dpy);
        return 0;
    }
}
