/*
 * Builds the list of possible model-file paths, picks the first that exists and classifies it by
 * extension. The existence test is passed in by the caller, so the search itself does not touch
 * the file system.
 */
#include "model/model_file_search.h"

#include <boost/lexical_cast.hpp>

namespace fc {

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size test comes first, as the subtraction would wrap around for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string DataIdText(uint32_t dataId) { return boost::lexical_cast<std::string>(dataId); }

// The nesting of the loops is the search order: for id 42 the list starts with ./ini/42.yaml and
// ./ini/42.ini, and the device type's names follow before the second directory.
std::vector<std::string> ModelFileCandidates(const std::string& id, const std::string& model) {
  std::vector<std::string> candidates;
  for (const char* dir : {"./ini/", "./ini/ovanti/"}) {
    for (const std::string* name : {&id, &model}) {
      for (const char* extension : {".yaml", ".ini"}) {
        candidates.push_back(dir + *name + extension);
      }
    }
  }
  return candidates;
}

std::string FindModelFile(const std::vector<std::string>& candidates,
                          const std::function<bool(const std::string&)>& exists) {
  for (const std::string& path : candidates) {
    if (exists(path)) return path;
  }
  return {};
}

ModelFileKind KindOfModelFile(const std::string& path) {
  if (EndsWith(path, ".yaml")) return ModelFileKind::kYaml;
  if (EndsWith(path, ".ini")) return ModelFileKind::kIni;
  return ModelFileKind::kNone;
}

std::string ModelFileNotFoundLine(const std::string& id, const std::string& model) {
  return "data_id:" + id + " model:" + model + " b ini not found";
}

}  // namespace fc
