#include "cli/Movie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace flickerloom::cli {

bool Utf8ToUtf16(const std::string& bytes, std::u16string* out) {
    out->clear();
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        char32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c, len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, len = 4;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode name no character.
        static constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return true;
}

Movie::Movie() : video_(FramewellBinding::DefaultLibraryPath()) {}

Movie::~Movie() {
    if (open_) video_.ShutDown();
}

bool Movie::Open(const std::string& path, std::string* error) {
    // The library only says yes or no; the file system knows why a file
    // cannot be read, so ask it first.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open movie '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    bool isDir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (isDir) {
        *error = "cannot open movie '" + path + "': it is a folder";
        return false;
    }
    std::u16string name;
    if (!Utf8ToUtf16(path, &name)) {
        *error = "cannot open movie '" + path + "': the file name is not valid UTF-8";
        return false;
    }
    if (!video_.Load()) {
        *error = video_.TakeError();
        return false;
    }
    int32_t status = video_.CreateVideoU(kVideoName, name.c_str(), 0);
    if (video_.HasError()) {
        *error = video_.TakeError();
        return false;
    }
    if (status != 0) {
        *error = "could not load video '" + path + "': the format may not be supported";
        return false;
    }
    open_ = true;
    width_ = video_.GetWidth(kVideoName);
    height_ = video_.GetHeight(kVideoName);
    durationMs64_ = video_.GetDurationMS(kVideoName);
    // The program keeps the low 32 bits of the duration, as the window does.
    durationMs_ = static_cast<int32_t>(static_cast<uint32_t>(durationMs64_));
    if (video_.HasError()) {
        *error = video_.TakeError();
        return false;
    }
    if (width_ <= 0 || height_ <= 0) {
        *error = "could not load video '" + path + "': it has no picture of a usable size";
        return false;
    }
    return true;
}

int64_t Movie::CountFrames() { return video_.CountFrames(kVideoName); }

bool Movie::FrameAt(int32_t ms, uint8_t* frame) {
    return video_.GetFrameByMSTime(kVideoName, ms, frame) == 0;
}

}  // namespace flickerloom::cli
