#pragma once
// A fresh private folder under /tmp for one fuzz target's files, removed with
// everything in it when the target ends.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace sv::fuzz {

struct TempFolder {
    std::filesystem::path path;
    explicit TempFolder(const std::string& purpose) {
        std::string name = "/tmp/sundervale-fuzz-" + purpose + "-XXXXXX";
        if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp");
        path = name;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

}  // namespace sv::fuzz
