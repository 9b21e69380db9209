/*
 * Loads an INI file through ReadBoundedFile and parses it from memory; read and parse failures
 * both surface as ini_parser_error.
 */
#include "model/ini_file.h"

#include <locale>
#include <sstream>

#include <boost/property_tree/ini_parser.hpp>

#include "model/bounded_file.h"

namespace fc {

void ReadIniFile(const std::string& path, boost::property_tree::ptree& tree) {
  namespace ini = boost::property_tree::ini_parser;
  std::istringstream in;
  try {
    in.str(ReadBoundedFile(path));
  } catch (const FileReadError& error) {
    throw ini::ini_parser_error(error.reason(), path, 0);
  }
  in.imbue(std::locale());
  try {
    ini::read_ini(in, tree);
  } catch (const ini::ini_parser_error& error) {
    // An error from parsing a stream carries no file name, so it is rethrown with the path.
    throw ini::ini_parser_error(error.message(), path, error.line());
  }
}

}  // namespace fc
