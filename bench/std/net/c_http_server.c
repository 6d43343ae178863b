/* The C reference for the HTTP benchmark: the same static-file work as
   examples/http_server.cpp (read one head, parse the request line and the
   Connection header, resolve the path with realpath inside the root, read
   the file, one writev of head and body, keep-alive), on plain sockets and
   one detached pthread per connection, built with the system's C library.

     c_http_server ROOT [PORT]     prints "listening on http://127.0.0.1:PORT/" */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

/* A request head, blank line included, must fit in this many bytes. The connection closes without
   a reply when the buffer fills before the blank line is found. */
#define MAX_HEAD 16384

/* Both are set once in main before the first thread starts and are only read afterwards, so the
   connection threads need no lock. */
static char root[PATH_MAX];
static size_t root_len;

/* Sends the whole array and consumes it: entries are advanced in place, so the caller can't reuse
   iov afterwards. With lengths 150 and 1000 and a first send of 400, entry one is dropped, w
   becomes 250, and entry two is left with 750 bytes. */
static int send_all(int fd, struct iovec *iov, int n) {
    while (n > 0) {
        struct msghdr m = {0};
        m.msg_iov = iov;
        m.msg_iovlen = n;
        /* MSG_NOSIGNAL makes a closed peer an ordinary error here. Without it SIGPIPE would end
           the process and every other connection with it. */
        ssize_t w = sendmsg(fd, &m, MSG_NOSIGNAL);
        if (w < 0) return -1;
        /* The comparison is >= so that zero-length entries are dropped too. A HEAD reply ends with
           one, and n has to reach 0 without another send. */
        while (n > 0 && (size_t)w >= iov->iov_len) {
            w -= iov->iov_len;
            iov++;
            n--;
        }
        if (n > 0) {
            iov->iov_base = (char *)iov->iov_base + w;
            iov->iov_len -= w;
        }
    }
    return 0;
}

static int respond(int fd, int status, const char *reason, const char *body, size_t len, int head_only,
                   int keep) {
    char head[256];
    int n = snprintf(head, sizeof head,
                     "HTTP/1.1 %d %s\r\nServer: c\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: %s\r\n\r\n",
                     status, reason, status == 200 ? "text/html; charset=utf-8" : "text/plain; charset=utf-8", len,
                     keep ? "keep-alive" : "close");
    /* A HEAD reply announces the full Content-Length but sends none of the body. */
    struct iovec iov[2] = {{head, (size_t)n}, {(void *)body, head_only ? 0 : len}};
    return send_all(fd, iov, 2);
}

/* Parses head in place, writing terminators into it. The caller must leave at least one CRLF in
   the text, since line_end is used unchecked. A nonzero result means that the reply could not be
   sent; *keep tells the caller whether to read another request. */
static int serve_one(int fd, char *head, int *keep) {
    char *line_end = strstr(head, "\r\n");
    *line_end = 0;
    char *sp1 = strchr(head, ' ');
    char *sp2 = sp1 ? strchr(sp1 + 1, ' ') : NULL;
    if (!sp2) return respond(fd, 400, "Bad Request", "400 Bad Request\n", 16, 0, *keep = 0);
    *sp1 = *sp2 = 0;
    const char *method = head, *target = sp1 + 1, *version = sp2 + 1;
    *keep = strcmp(version, "HTTP/1.1") == 0;
    /* The version has set the default for *keep, and a Connection header can override it either
       way. The last header still has its CRLF, so h then lands on the terminator and the loop
       ends; with no headers it starts there. */
    for (char *h = line_end + 2; *h;) {
        char *e = strstr(h, "\r\n");
        if (e) *e = 0;
        if (strncasecmp(h, "connection:", 11) == 0) {
            const char *v = h + 11;
            while (*v == ' ') v++;
            if (strcasecmp(v, "close") == 0) *keep = 0;
            if (strcasecmp(v, "keep-alive") == 0) *keep = 1;
        }
        if (!e) break;
        h = e + 2;
    }
    int head_only = strcmp(method, "HEAD") == 0;
    if (!head_only && strcmp(method, "GET") != 0) return respond(fd, 501, "Not Implemented", "501\n", 4, 0, *keep);
    if (strstr(target, "..")) return respond(fd, 403, "Forbidden", "403 Forbidden\n", 14, head_only, *keep);
    char path[PATH_MAX], real[PATH_MAX];
    snprintf(path, sizeof path, "%s%s", root, target);
    /* The query is cut before the lookup, so "/a.html?v=2" finds a.html. */
    char *q = strpbrk(path, "?#");
    if (q) *q = 0;
    struct stat st;
    /* The prefix match alone is not enough: with root "/srv/www", the path "/srv/www2/x" matches
       all 8 characters, but the next one is '2' rather than '/' or the end, so it gets a 404. */
    if (!realpath(path, real) || strncmp(real, root, root_len) != 0 || (real[root_len] && real[root_len] != '/'))
        return respond(fd, 404, "Not Found", "404 Not Found\n", 14, head_only, *keep);
    if (stat(real, &st) == 0 && S_ISDIR(st.st_mode)) {
        strncat(real, "/index.html", sizeof real - strlen(real) - 1);
        if (stat(real, &st) != 0) return respond(fd, 404, "Not Found", "404 Not Found\n", 14, head_only, *keep);
    }
    int f = open(real, O_RDONLY | O_CLOEXEC);
    if (f < 0 || fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (f >= 0) close(f);
        return respond(fd, 404, "Not Found", "404 Not Found\n", 14, head_only, *keep);
    }
    /* An empty file still asks for one byte, because malloc(0) may return NULL. */
    char *body = malloc(st.st_size ? st.st_size : 1);
    size_t got = 0;
    while (got < (size_t)st.st_size) {
        ssize_t r = read(f, body + got, st.st_size - got);
        /* If the file shrinks while it is read, the loop stops early and got, not st_size, becomes
           the Content-Length, so the header matches what is sent. */
        if (r <= 0) break;
        got += r;
    }
    close(f);
    int rc = respond(fd, 200, "OK", body, got, head_only, *keep);
    free(body);
    return rc;
}

static void *connection(void *arg) {
    int fd = (int)(long)arg;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char *buf = malloc(MAX_HEAD + 1);
    size_t have = 0;
    for (;;) {
        char *end;
        /* Terminates the bytes held so far for strstr. The search comes before recv because the
           bytes left from the last round may already contain a complete head. */
        buf[have] = 0;
        while (!(end = strstr(buf, "\r\n\r\n"))) {
            if (have == MAX_HEAD) goto done;
            ssize_t r = recv(fd, buf + have, MAX_HEAD - have, 0);
            if (r <= 0) goto done;
            have += r;
            buf[have] = 0;
        }
        /* For "GET / HTTP/1.1" and a blank line, end is at 14 and used is 18. The zero goes to
           offset 16, which keeps the CRLF serve_one needs and leaves the bytes from 18 on
           untouched. */
        size_t used = end + 4 - buf;
        end[2] = 0;
        int keep = 1;
        if (serve_one(fd, buf, &keep) != 0 || !keep) goto done;
        /* Bytes beyond this head belong to the next request and move to the front. */
        memmove(buf, buf + used, have - used);
        have -= used;
    }
done:
    free(buf);
    close(fd);
    return NULL;
}

int main(int argc, char **argv) {
    if (argc < 2 || !realpath(argv[1], root)) {
        fprintf(stderr, "usage: %s ROOT [PORT]\n", argv[0]);
        return 2;
    }
    root_len = strlen(root);
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* Port 0 lets the kernel choose; getsockname then puts the real port into a for the line
       printed below. */
    a.sin_port = htons(argc > 2 ? atoi(argv[2]) : 0);
    socklen_t len = sizeof a;
    if (bind(l, (struct sockaddr *)&a, sizeof a) || listen(l, 128) || getsockname(l, (struct sockaddr *)&a, &len)) {
        perror("listen");
        return 2;
    }
    printf("listening on http://127.0.0.1:%d/\n", ntohs(a.sin_port));
    /* Needed when stdout is a pipe or file: main then loops forever, and the line would stay in
       the buffer. */
    fflush(stdout);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    for (;;) {
        int fd = accept4(l, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) continue;
        pthread_t t;
        /* The thread closes fd when it runs; if it could not be started, that falls to this loop. */
        if (pthread_create(&t, &attr, connection, (void *)(long)fd) != 0) close(fd);
    }
}
