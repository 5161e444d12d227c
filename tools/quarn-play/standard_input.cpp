#include "standard_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t kFlacMagic = 4;

// A pipe read front to back, whose first bytes are kept so that a reader can go back to them.
struct RewindablePipe {
    int fd = STDIN_FILENO;
    std::vector<char> head;  // the first bytes read, kept
    size_t headLimit = 64 * 1024;
    sf_count_t position = 0;  // of the reader
    sf_count_t consumed = 0;  // bytes read from the pipe

    sf_count_t readPipe(char* out, sf_count_t bytes) {
        sf_count_t done = 0;
        while (done < bytes) {
            const ssize_t got = read(fd, out + done, static_cast<size_t>(bytes - done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            const size_t keep =
                std::min(static_cast<size_t>(got), headLimit - std::min(headLimit, head.size()));
            head.insert(head.end(), out + done, out + done + keep);
            done += got;
        }
        consumed += done;
        return done;
    }

    sf_count_t readAt(void* out, sf_count_t bytes) {
        auto* bytesOut = static_cast<char*>(out);
        sf_count_t done = 0;
        if (position < consumed) {
            // Back over what is kept, which is everything read (see seekTo).
            done = std::min(bytes, consumed - position);
            std::memcpy(bytesOut, head.data() + position, static_cast<size_t>(done));
        }
        done += readPipe(bytesOut + done, bytes - done);
        position += done;
        return done;
    }

    sf_count_t seekTo(sf_count_t target) {
        if (target < 0 || (target < consumed && consumed > static_cast<sf_count_t>(head.size()))) {
            return -1;  // back, once more was read than is kept
        }
        char skipped[4096];
        while (consumed < target) {
            if (readPipe(skipped, std::min<sf_count_t>(sizeof skipped, target - consumed)) == 0) {
                return -1;
            }
        }
        position = target;
        return position;
    }
};

sf_count_t pipeLength(void* /*pipe*/) {
    return -1;
}

sf_count_t pipeSeek(sf_count_t offset, int whence, void* self) {
    auto* pipe = static_cast<RewindablePipe*>(self);
    switch (whence) {
        case SEEK_SET:
            return pipe->seekTo(offset);
        case SEEK_CUR:
            return pipe->seekTo(pipe->position + offset);
        default:
            return -1;
    }
}

sf_count_t pipeRead(void* out, sf_count_t bytes, void* self) {
    return static_cast<RewindablePipe*>(self)->readAt(out, bytes);
}

sf_count_t pipeTell(void* self) {
    return static_cast<RewindablePipe*>(self)->position;
}

// The first bytes waiting in the pipe on standard input, left there for the next reader
// (tee(2) copies them into a pipe of our own).
std::string peekPipe(size_t bytes) {
    int copy[2];
    if (pipe(copy) != 0) {
        return {};
    }
    std::string peeked;
    for (int round = 0; round < 2000; ++round) {
        const ssize_t got = tee(STDIN_FILENO, copy[1], bytes, SPLICE_F_NONBLOCK);
        if (got == 0) {
            break;  // the writer is gone and nothing waits
        }
        if (got > 0) {
            peeked.assign(static_cast<size_t>(got), '\0');
            const ssize_t back = read(copy[0], peeked.data(), peeked.size());
            peeked.resize(back > 0 ? static_cast<size_t>(back) : 0);
            if (peeked.size() >= bytes) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(copy[0]);
    close(copy[1]);
    return peeked;
}

}  // namespace

SNDFILE* openStandardInput(SF_INFO& info, std::shared_ptr<void>& keep, std::string& error) {
    struct stat status {};
    const bool isPipe = fstat(STDIN_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
    SNDFILE* file = nullptr;
    if (isPipe && peekPipe(kFlacMagic) == "fLaC") {
        auto pipe = std::make_shared<RewindablePipe>();
        SF_VIRTUAL_IO io{pipeLength, pipeSeek, pipeRead, nullptr, pipeTell};
        file = sf_open_virtual(&io, SFM_READ, &info, pipe.get());
        keep = pipe;
    } else {
        file = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
    }
    if (file == nullptr) {
        error =
            isPipe
                ? std::string("this input needs a file: its format cannot be read from a pipe (") +
                      sf_strerror(nullptr) + ")"
                : sf_strerror(nullptr);
        return nullptr;
    }
    if (isPipe) {
        info.seekable = SF_FALSE;
    }
    return file;
}
