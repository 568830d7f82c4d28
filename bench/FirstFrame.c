// SPDX-License-Identifier: GPL-3.0-or-later
/* Starts a program and measures, without polling, the time from its start
 * to the first drawing into its top-level window, then its memory once it
 * has been idle for a while:
 *
 *   bench_first_frame IDLE_MS PROGRAM [ARGS...]
 *     prints "MS RSS_KB" (RSS read after IDLE_MS), then ends the program
 *
 * It listens on the root window for top-level windows being created (one X
 * connection, a request only when a window appears, so the server that the
 * program talks to is not kept busy by polling) and watches each with the
 * Damage extension: the first damage is the first frame on screen. The
 * server paints no background into a Qt window (Qt gives its windows none),
 * so that damage is the program's own drawing. Run it on a display where
 * nothing else creates windows meanwhile. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static long rss_kb(pid_t pid)
{
    char path[64], line[256];
    long kb = -1;
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f)
        return -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld", &kb) == 1)
            break;
    fclose(f);
    return kb;
}

static int child_alive(pid_t pid)
{
    return waitpid(pid, NULL, WNOHANG) == 0;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s IDLE_MS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const int idle_ms = atoi(argv[1]);
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no X display\n");
        return 1;
    }
    int damage_event, damage_error;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
        fprintf(stderr, "the X server has no Damage extension\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        fprintf(stderr, "cannot start %s: %s\n", argv[2], strerror(errno));
        _exit(127);
    }

    double frame = -1;
    while (frame < 0) {
        while (frame < 0 && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == CreateNotify) {
                /* Watched from its creation: an unmapped window cannot be
                 * drawn into, so the first damage is the first frame shown,
                 * and none can slip by between its map and the watch. */
                XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
                XSync(display, False);
            } else if (event.type == damage_event + XDamageNotify) {
                frame = now_ms() - start;
            }
        }
        if (frame >= 0)
            break;
        if (!child_alive(pid)) {
            fprintf(stderr, "%s ended before its window was drawn\n", argv[2]);
            return 1;
        }
        if (now_ms() - start > 30000) {
            fprintf(stderr, "no window drawn within 30 s\n");
            kill(pid, SIGKILL);
            return 1;
        }
        struct pollfd p = {ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, 100);
    }
    XCloseDisplay(display);

    usleep((useconds_t)idle_ms * 1000);
    const long kb = rss_kb(pid);
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    printf("%.1f %ld\n", frame, kb);
    return 0;
}
