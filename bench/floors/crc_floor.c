/* Floor of checking a folder tree: walk it and, for every file named *.ogg
 * (any case), read it whole in 64 KiB blocks and run every byte through the
 * Ogg checksum, a byte at a time through one table. That is about the least a
 * check of every page can do: read each byte once and look at it.
 *
 * Usage: crc_floor FOLDER...   prints the number of files and bytes read and
 * the checksum of all of them (so that the work cannot be left out). */
#define _XOPEN_SOURCE 700
#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

static unsigned long files, bytes, errors;
static uint32_t table[256], crc;

static void make_table(void)
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int k = 0; k < 8; ++k)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
}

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
    static unsigned char buf[65536];
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        ++errors;
        return 0;
    }
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < got; ++i)
            crc = (crc << 8) ^ table[(crc >> 24) ^ buf[i]];
        bytes += (unsigned long)got;
    }
    if (got < 0)
        ++errors;
    close(fd);
    ++files;
    return 0;
}

int main(int argc, char **argv)
{
    make_table();
    for (int i = 1; i < argc; ++i)
        if (nftw(argv[i], visit, 64, FTW_PHYS) != 0)
            ++errors;
    printf("%lu files, %lu bytes, checksum %08x\n", files, bytes, (unsigned)crc);
    return errors != 0;
}
