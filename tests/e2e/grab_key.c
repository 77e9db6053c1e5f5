/* Holds Ctrl+Shift+<key> grabbed on the root window, as another program
 * would, until it is killed. Prints "grabbed" once the grab is in place. */
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "space";
  Display* display = XOpenDisplay(NULL);
  if (!display) return 1;
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
  Window root = DefaultRootWindow(display);
  unsigned int locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  for (int i = 0; i < 4; ++i)
    XGrabKey(display, code, ControlMask | ShiftMask | locks[i], root, True, GrabModeAsync,
             GrabModeAsync);
  XSync(display, False);
  printf("grabbed\n");
  fflush(stdout);
  for (;;) pause();
}
