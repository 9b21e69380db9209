#pragma once

#include <string>

#include <boost/property_tree/ptree.hpp>

namespace fc {

// read_ini(path, tree, std::locale()) over a bounded regular file (see
// ReadBoundedFile): a FIFO, a device or an oversized file named like a
// model file is an ini_parser_error naming it, never a hang.
void ReadIniFile(const std::string& path, boost::property_tree::ptree& tree);

}  // namespace fc
