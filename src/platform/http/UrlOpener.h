#pragma once
// Opens a URL in the user's browser. The desktop form starts the desktop's URL
// opener (xdg-open) with the URL as one argument, never through a shell.

#include <string>

#include "platform/http/Url.h"

namespace sv::http {

class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    // False when the opener could not be started.
    virtual bool open(const Url& url) = 0;
};

class DesktopUrlOpener final : public UrlOpener {
  public:
    // `program` is looked up in PATH; the URL goes to it as its one argument,
    // in the parser's serialisation.
    explicit DesktopUrlOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
    bool open(const Url& url) override;

  private:
    std::string program_;
};

}  // namespace sv::http
