/* Floor of reporting a folder tree: walk it and, for every file named *.ogg
 * (any case), open it, read its first 255 bytes and close it. That is about
 * the least a report of each file's comment can do; the comment itself
 * usually lies within those bytes.
 *
 * Usage: probe_floor FOLDER...   prints the number of files and bytes read. */
#define _XOPEN_SOURCE 700
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

static unsigned long files, bytes, errors;

static int is_ogg(const char *path)
{
    size_t n = strlen(path);
    return n >= 4 && strcasecmp(path + n - 4, ".ogg") == 0;
}

static int visit(const char *path, const struct stat *st, int type, struct FTW *ftw)
{
    (void)st;
    (void)ftw;
    if (type != FTW_F || !is_ogg(path))
        return 0;
    char buf[255];
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        errors++;
        return 0;
    }
    ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0)
        errors++;
    else
        bytes += (unsigned long)got;
    close(fd);
    files++;
    return 0;
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (nftw(argv[i], visit, 32, FTW_PHYS) != 0) {
            perror(argv[i]);
            return 1;
        }
    printf("%lu files, %lu bytes\n", files, bytes);
    return errors ? 1 : 0;
}
