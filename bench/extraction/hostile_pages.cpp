// Writes hostile chapter pages (hostile_page_set.h), each up to a byte budget
// (default: the body cap, 32 MiB), for hostile-pages.sh to time with
// kestrova-extract.
//
// Usage: hostile_pages DIR [BYTES]   (writes DIR/<name>.html and DIR/urls.txt)
#include "hostile_page_set.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: hostile_pages DIR [BYTES]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const size_t bytes = argc > 2 ? size_t(std::strtoull(argv[2], nullptr, 10)) : size_t(32) << 20;
    std::ofstream urls(dir + "/urls.txt");
    for (const hostile::Page& p : hostile::pageSet()) {
        const std::string html = p.make(bytes);
        std::ofstream(dir + "/" + p.name + ".html", std::ios::binary) << html;
        urls << p.name << ".html " << p.url << "\n";
    }
    return urls ? 0 : 1;
}
