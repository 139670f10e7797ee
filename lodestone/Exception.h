#ifndef LODESTONE_EXCEPTION_H
#define LODESTONE_EXCEPTION_H

#include <stdexcept>
#include <string>

namespace lodestone {
namespace Exception {

// The one exception type the library's implementations throw: a fixed English
// text with the path or paths put in. It carries no code.
class Generic : public std::runtime_error {
public:
    explicit Generic(const std::string& message);
    ~Generic() override;
    const char* what() const noexcept override;

private:
    std::string mMessage;
};

}  // namespace Exception
}  // namespace lodestone

#endif
