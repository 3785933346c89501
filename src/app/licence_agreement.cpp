// The licence agreement of the program, shown under "View License".
#include "app/licence_texts.hpp"

namespace app {

namespace {

// A raw string with its own delimiter, so the quotes and parentheses in the text need no escaping.
// The line breaks are part of the text, which ends with one. Each section heading is a number, a
// full stop and a blank, so licence_blocks makes it a list item with a marker such as "1.". The
// blank lines around every section body make each body its own paragraph.
constexpr std::string_view kLicenceAgreement = R"licence(BREVALT ORVISCA — LICENSE AGREEMENT

Copyright © the Brevalt Orvisca authors.

Please read this agreement before using Brevalt Orvisca (the "Program"). By using the Program you accept it. If you do not accept it, do not use the Program.

1. What you may do
You may use the Program free of charge to look at medical images and documents for review, teaching and information. You may copy the Program and pass it on to others, but only complete and unchanged, together with this agreement, and without charging for it beyond the cost of the medium it is passed on with.

2. What you may not do
You may not pass on a changed copy of the Program, remove or alter its notices, or present it as your own work.

3. Not a medical device
The Program is a simple viewing tool for image review. It is not a certified medical device and is not meant for diagnosis, therapy planning or any other clinical decision. Such decisions must be based on the original data, viewed on equipment approved for that purpose.

4. Check what you see
Images can be shown incompletely or wrongly: when a file uses an encoding that the Program does not support, when data are damaged, or through faults in the Program itself. Measurements are approximate. A file that cannot be shown is listed under "Problems"; other files may still be affected without a warning. Always compare with the system that produced the images when a result matters.

5. Your data
The Program sends nothing over the network and never changes the files it reads. Documents that you open from it (reports, PDF files, videos) are written to a private temporary folder on this computer; files older than one day are deleted from that folder the next time the Program starts. You remain responsible for protecting the patient data that you view with the Program.

6. No warranty
The Program is provided "as is", without warranty of any kind, express or implied, including but not limited to the warranties of merchantability, fitness for a particular purpose and non-infringement. The entire risk as to the quality and performance of the Program is with you.

7. Limitation of liability
To the extent permitted by law, in no event shall the authors be liable for any claim, damages or other liability, whether in an action of contract, tort or otherwise, arising from, out of or in connection with the Program or its use.

8. Third-party components
The Program is built with open-source components, each used under its own licence. They are listed with their licence texts under "Third-party licences". Nothing in this agreement limits the rights that those licences give you for those components.
)licence";

}  // namespace

std::string_view licence_agreement() { return kLicenceAgreement; }

}  // namespace app
