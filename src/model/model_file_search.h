#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fc {

// The data id as the model-file names and the mode-1 log lines write it.
std::string DataIdText(uint32_t dataId);

// The model-file candidates in search order: by data id before device type,
// ".yaml" before ".ini", "./ini/" before "./ini/ovanti/". Paths are relative
// to the working directory.
std::vector<std::string> ModelFileCandidates(const std::string& id, const std::string& model);

// The first candidate for which `exists` is true, or "" when none is.
std::string FindModelFile(const std::vector<std::string>& candidates,
                          const std::function<bool(const std::string&)>& exists);

enum class ModelFileKind { kNone, kYaml, kIni };

// By extension; "" and any other name are kNone.
ModelFileKind KindOfModelFile(const std::string& path);

// "data_id:<id> model:<model> b ini not found"
std::string ModelFileNotFoundLine(const std::string& id, const std::string& model);

}  // namespace fc
