// The data-less root of every object the scenario loader attaches to a document: the first six
// operations of the command table, those that concern loading.
#pragma once

#include "platform/xml/xml.h"

#include <string>

class CXmlParser;

class CXmlObject {
 public:
  virtual ~CXmlObject() = default;
  /// Called once after loading, when the object is registered.
  virtual void OnLoaded() {}
  /// The name under which the parser registered the object; ignored by default.
  virtual void SetRegisteredName(const std::wstring& name) {}
  /// Reads the object from its element; containers build their children here.
  virtual void LoadFromXml(CXmlParser* parser, const xml::Node& node) = 0;
  virtual void LoadExtraFromXml(CXmlParser* parser, const xml::Node& node) = 0;
  virtual std::wstring GetText() { return {}; }
};
