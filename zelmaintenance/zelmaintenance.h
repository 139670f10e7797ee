// clang-format off: the code generator reads this file, in its own syntax.
// Input of the SOAP code generator for the maintenance web service on port
// 8070: the wire contract (namespaces, types in wire order, the nine
// operations). Generated into the C++ namespace zelmaintenance.
//
// Occurrence notes:
// - `T *X nullptr 1;` is a required element that may be nil: a null pointer
//   is written as xsi:nil="true" and an incoming xsi:nil gives a null pointer.
//   A plain `T *X 1;` would write an empty element for null instead.
// - LogCollection and the Status list of CommandStatusListType are output-only
//   and may be empty, so they are 0..unbounded; strict clients would reject
//   the empty answers otherwise.

//gsoap ns1 service name: Service
//gsoap ns1 service style: document
//gsoap ns1 service encoding: literal
//gsoap ns1 service namespace: http://www.zel.com/zelmaintenance.xsd/Service.wsdl
//gsoap ns1 service location: http://localhost:8070

//gsoap zel schema namespace: http://www.zel.com/zelmaintenance.xsd
//gsoap zel schema elementForm: unqualified
//gsoap zel schema attributeForm: unqualified

#import "stlvector.h"

// Attachment-capable binary: with DIME output on and id and type set, the
// bytes travel as a DIME attachment; __ptr may then be a stream handle that
// the DIME read callbacks receive.
class xsd__base64Binary {
  public:
    unsigned char *__ptr;
    int __size;
    char *id;
    char *type;
    char *options;
};

class zel__AvailableLogsType {
  public:
    std::string Type 1;
    std::string StartTime 1;
    int DurationSeconds 1;
};

class zel__AvailableLogsListType {
  public:
    std::vector<zel__AvailableLogsType *> Source 1;
};

class zel__CommandStatusType {
  public:
    std::string CommandID 1;
    std::string ClientIP 1;
    std::string CommandType 1;
    std::string CommandStatus 1;
    double ProgressPercent 1;
    int FinishedPhases 1;
    std::string *ProgressDetails 0;
    std::string *ErrorDetails 0;
};

class zel__CommandStatusListType {
  public:
    std::vector<zel__CommandStatusType *> Status 0;
};

class zel__ServiceFetchInformationRequest {
  public:
};

class zel__ServiceFetchInformationResponse {
  public:
    std::string ServiceVersion 1;
    std::string Name 1;
    std::string SoftwareVersion 1;
};

class zel__LogCreateAndFetchCollectionRequest {
  public:
    zel__AvailableLogsListType *Sources nullptr 1;
    std::string LogFilePath 1;
    zel__CommandStatusType *Status 0;
};

class zel__LogCreateAndFetchCollectionResponse {
  public:
    zel__AvailableLogsListType *Sources nullptr 1;
    xsd__base64Binary *LogFile nullptr 1;
};

class zel__LogCreateCollectionRequest {
  public:
    zel__AvailableLogsListType *Sources nullptr 1;
    zel__CommandStatusType *Status 0;
};

class zel__LogCreateCollectionResponse {
  public:
    zel__AvailableLogsListType *Sources nullptr 1;
};

class zel__LogListRequest {
  public:
};

class zel__LogListResponse {
  public:
    zel__AvailableLogsListType *Sources 0;
};

class zel__LogListCollectionsRequest {
  public:
};

class zel__LogListCollectionsResponse {
  public:
    std::vector<std::string> LogCollection 0;
};

class zel__LogFetchCollectionRequest {
  public:
    std::string ClientPath 1;
    std::string LogFileName 1;
    zel__CommandStatusType *Status 0;
};

class zel__LogFetchCollectionResponse {
  public:
    xsd__base64Binary *LogFile nullptr 1;
};

class zel__LogDeleteCollectionRequest {
  public:
    std::string LogFileName 1;
};

class zel__LogDeleteCollectionResponse {
  public:
};

class zel__LogDeleteAllCollectionsRequest {
  public:
};

class zel__LogDeleteAllCollectionsResponse {
  public:
};

class zel__LogStatusRequest {
  public:
};

class zel__LogStatusResponse {
  public:
    zel__CommandStatusListType *Status nullptr 1;
};

// The parameter names differ from their types (the generator requires it);
// the trailing "_" is dropped from the element names.
int __ns1__ServiceFetchInformation(zel__ServiceFetchInformationRequest *zel__ServiceFetchInformationRequest_,
                                   zel__ServiceFetchInformationResponse &zel__ServiceFetchInformationResponse_);
int __ns1__LogCreateAndFetchCollection(zel__LogCreateAndFetchCollectionRequest *zel__LogCreateAndFetchCollectionRequest_,
                                       zel__LogCreateAndFetchCollectionResponse &zel__LogCreateAndFetchCollectionResponse_);
int __ns1__LogCreateCollection(zel__LogCreateCollectionRequest *zel__LogCreateCollectionRequest_,
                               zel__LogCreateCollectionResponse &zel__LogCreateCollectionResponse_);
int __ns1__LogList(zel__LogListRequest *zel__LogListRequest_,
                   zel__LogListResponse &zel__LogListResponse_);
int __ns1__LogListCollections(zel__LogListCollectionsRequest *zel__LogListCollectionsRequest_,
                              zel__LogListCollectionsResponse &zel__LogListCollectionsResponse_);
int __ns1__LogFetchCollection(zel__LogFetchCollectionRequest *zel__LogFetchCollectionRequest_,
                              zel__LogFetchCollectionResponse &zel__LogFetchCollectionResponse_);
int __ns1__LogDeleteCollection(zel__LogDeleteCollectionRequest *zel__LogDeleteCollectionRequest_,
                               zel__LogDeleteCollectionResponse &zel__LogDeleteCollectionResponse_);
int __ns1__LogDeleteAllCollections(zel__LogDeleteAllCollectionsRequest *zel__LogDeleteAllCollectionsRequest_,
                                   zel__LogDeleteAllCollectionsResponse &zel__LogDeleteAllCollectionsResponse_);
int __ns1__LogStatus(zel__LogStatusRequest *zel__LogStatusRequest_,
                     zel__LogStatusResponse &zel__LogStatusResponse_);
