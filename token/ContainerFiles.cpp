/*
 * Each operation returns without sending the card anything, and IsNativeContainerLabel answers
 * false for every label, so no key label is treated as naming a native-store container.
 */
#include "token/ContainerFiles.h"

void ContainerFiles::ReplaceEmulatedContainer(const std::string&, std::uint8_t, std::uint16_t, std::size_t) {}

void ContainerFiles::RemoveEmulatedContainer(const std::string&) {}

bool ContainerFiles::IsNativeContainerLabel(const std::string&) { return false; }

void ContainerFiles::AddNativeContainerWithCertificate(const std::string&, std::uint8_t, std::uint16_t) {}

void ContainerFiles::WriteNativeCertificateLink(const std::string&) {}

void ContainerFiles::AddNativeContainer(const std::string&, std::uint8_t, std::uint16_t) {}

void ContainerFiles::RemoveNativeContainer(const std::string&) {}

void ContainerFiles::RemoveNativeCertificateLink(const std::string&) {}
