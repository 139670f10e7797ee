# Run on the generated serializers of the maintenance schema (-DFILE=...).
# The runtime reads an element inside an xsd:string element (a CommandID, a
# path) as part of its text, markup and all (flag 1 of soap_string_in):
# with flag 3 the text ends at the element, whose start then fails the
# request as a missing closing tag, a Client fault. Only the std::string
# reader calls it, once; anything else means the generator changed.
file(READ "${FILE}" text)
set(lenient "soap_string_in(soap, 1, 0, -1, NULL)")
string(REGEX MATCHALL "soap_string_in\\(" calls "${text}")
string(FIND "${text}" "${lenient}" at)
list(LENGTH calls count)
if(NOT count EQUAL 1 OR at EQUAL -1)
  message(FATAL_ERROR "${FILE}: expected one call ${lenient}, found ${count} calls of soap_string_in")
endif()
string(REPLACE "${lenient}" "soap_string_in(soap, 3, 0, -1, NULL)" text "${text}")
file(WRITE "${FILE}" "${text}")
