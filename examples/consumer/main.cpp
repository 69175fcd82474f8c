// The smallest program built against the installed package: loads a folder
// and prints how many messages it holds.
#include <quillon/mbox.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer FILE\n");
        return 2;
    }
    Quillon::MBox box;
    box.setReadOnly(true);
    if (!box.load(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "consumer: cannot load %s\n", argv[1]);
        return 1;
    }
    std::printf("%lld messages\n", static_cast<long long>(box.entries().size()));
    return 0;
}
