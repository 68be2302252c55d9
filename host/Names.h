// Module Names: a file's name as the companion programs' messages show it.
// The companions take Linux names as they are, so a name is shown as it is
// ('\' is one of its characters, not a separator), unless it holds a
// control character or bytes that are not UTF-8: then it is shown in
// single quotes with those written as escapes, so that a message stays one
// line and says which file it means:
//
//   scan 1.tif        scan 1.tif
//   a\b.tif           a\b.tif
//   line<LF>break.tif 'line\nbreak.tif'
//   tab<TAB>'s.tif    'tab\t\'s.tif'
//   bad<FF byte>.tif  'bad\377.tif'
//
// Inside quotes '\' and the quote itself are escaped too (\\ and \'); the
// control characters with a letter of their own take it (\a \b \t \n \v \f
// \r), every other such byte three octal digits.

#ifndef TIFF2VOR_HOST_NAMES_H_
#define TIFF2VOR_HOST_NAMES_H_

#include <string>
#include <string_view>

namespace host {

std::string ShownName(std::string_view name);

// The order a batch takes names in, so that a listing shows them as a
// reader counts: each run of digits compares as the number it spells
// ("vol2" before "vol10"); runs of equal value ("07", "7") are told apart
// byte by byte afterwards, so that the order is total.
bool NameBefore(std::string_view a, std::string_view b);

}  // namespace host

#endif  // TIFF2VOR_HOST_NAMES_H_
