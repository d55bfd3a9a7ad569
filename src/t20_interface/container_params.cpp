// The container device parameters: the "--device" options that give a container
// the control node, the device's messaging node and its device or instance nodes.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/state.h"
#include "qvdev.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

constexpr std::string_view kDeviceNodePrefix = "/dev/quorvalen_dev";
constexpr std::string_view kFirstOption = "--device /dev/quorvalen_ctl";
constexpr std::string_view kIpcmOption = "  --device /dev/quorvalen_ipcm";
constexpr std::string_view kNodeOption = "  --device ";

// The node number of a physical device's node: exactly the prefix and decimal digits
// that fit an int. Anything after the digits would follow the number onto the
// command line, so a looser parse is no answer.
bool nodeNumber(std::string_view path, int &number) {
  if (!path.starts_with(kDeviceNodePrefix)) return false;
  const std::string_view digits = path.substr(kDeviceNodePrefix.size());
  if (digits.empty()) return false;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return false;
  }
  number = static_cast<int>(value);
  return true;
}

// Node paths come from directory entries and the text goes onto a command line: a
// path passes only as an absolute path of plain characters whose components neither
// climb out nor read as options.
bool plainNodePath(std::string_view path) {
  if (path.size() < 2 || path.front() != '/') return false;
  for (char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '/' || c == '-';
    if (!plain) return false;
  }
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component == ".." || component.starts_with('-')) return false;
    start = end + 1;
  }
  return true;
}

// The option text in the caller's capacity, built without an allocation.
class OptionText {
 public:
  void append(std::string_view part) {
    if (part.size() > sizeof(text_) - length_) {
      overflow_ = true;
      return;
    }
    std::memcpy(text_ + length_, part.data(), part.size());
    length_ += part.size();
  }
  void append(int number) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof(digits), number).ptr;
    append(std::string_view(digits, static_cast<size_t>(end - digits)));
  }
  // Whether the text and its terminating zero fit `capacity`.
  bool fits(size_t capacity) const { return !overflow_ && length_ < capacity; }
  void copyTo(char *destination) const {
    std::memcpy(destination, text_, length_);
    destination[length_] = '\0';
  }

 private:
  char text_[sizeof(qvdevDockerParam_t::param)];
  size_t length_ = 0;
  bool overflow_ = false;
};

}  // namespace

int T20CardInfo::qvdevGetDockerParam(qvdevDockerParam_t *param, int dev) {
  Operation op(__func__, static_cast<int>(param->version), dev, {.start = "get docker param"});
  op.startLine();
  const cardFixedInfo *device = backendFor(deviceOf(dev));
  if (device == nullptr) return QVDEV_ERROR_INVALID_DEVICE_ID;
  int number = 0;
  if (!nodeNumber(device->node_path, number)) return QVDEV_ERROR_INVALID_DEVICE_ID;

  OptionText text;
  text.append(kFirstOption);
  text.append(kIpcmOption);
  text.append(number);
  if (isInstanceHandle(dev)) {
    text.append(kNodeOption);
    text.append(device->node_path);
  }
  if (!plainNodePath(node_path)) return QVDEV_ERROR_INVALID_DEVICE_ID;
  text.append(kNodeOption);
  text.append(node_path);
  if (!text.fits(sizeof(param->param))) return QVDEV_ERROR_INSUFFICIENT_SPACE;
  text.copyTo(param->param);
  return op.finish();
}

}  // namespace qvdev
