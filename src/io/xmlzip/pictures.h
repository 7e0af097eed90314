// The metadata of PNG, JPEG and GIF pictures inside office packages, walked
// at the byte level: dropped losslessly from the pictures an output ships
// (the pixel data is copied untouched, so the picture decodes as before),
// and read out for the leak check, which otherwise passes over pixels.
//
// What goes:
//   JPEG: every APPn segment but the JFIF header (APP0), the ICC colour
//         profile (APP2) and the Adobe colour marker (APP14); COM comments;
//         anything after the end-of-image marker. An EXIF block whose
//         orientation is not the default is replaced by one holding only
//         the orientation, so the picture is still shown the right way up.
//   PNG:  tEXt, zTXt, iTXt, eXIf and tIME chunks; anything after IEND.
//   GIF:  comment extensions, application extensions other than the
//         animation loop (NETSCAPE2.0, ANIMEXTS1.0); anything after the
//         trailer.
// ICC profiles stay: without them a photo taken in a wide colour space shows
// with other colours. Their texts (profile description, copyright, device)
// name the colour space or the device, and the leak check reads them, so a
// profile that holds a replaced value withholds the output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/xmlzip/zip.h"

namespace corvane::io {

// Whether the bytes begin with the PNG, JPEG or GIF signature.
bool is_picture(std::string_view data);

// The picture without the metadata above, or nothing when the bytes are no
// picture of the three kinds or their structure cannot be walked (a
// truncated chunk, a segment length past the end): such bytes are left as
// they are, and the leak check reads all of them.
std::optional<std::string> without_picture_metadata(std::string_view data);

// Every member of the package that is such a picture, by its bytes whatever
// its name, replaced by without_picture_metadata of it; the others, and
// pictures that cannot be walked, stay as they are. Called on the package
// an output is written from. A packed member is passed over: none is a
// picture when packed by is_opaque_member.
void strip_package_pictures(ZipPackage& package);

// A member that the office readers and writers never look into (a KeepPacked
// for read_package): named neither *.xml nor *.rels in any case, nor
// "mimetype", and not beginning as a PNG, JPEG or GIF picture does.
bool is_opaque_member(std::string_view name, std::string_view head);

// The payloads of every part of the picture that is not pixel data: JPEG
// APPn and COM segments, PNG chunks other than IDAT and fdAT (tEXt keyword
// and text, zTXt, compressed iTXt and iCCP inflated), GIF extension blocks
// with their sub-blocks joined; then anything after the picture's end. Nothing
// when the structure cannot be walked.
std::optional<std::vector<std::string>> picture_metadata(std::string_view data);

}  // namespace corvane::io
