// SPDX-License-Identifier: MIT
#include "jni/device_info_object.h"

#include <cstring>

namespace qlhid::jni {
namespace {

constexpr const char *kClass = "com/velmora/qlhidservice/QLHIDDeviceInfo";
// (index, vendorId, productId, busName, deviceName, configurationValue,
//  interfaceNumber, inEndpoint, outEndpoint, inPacketSize, outPacketSize,
//  manufacturer, product, serialNumber)
constexpr const char *kConstructor = "(III[B[BIIIIII[B[B[B)V";

template <size_t N>
jbyteArray field_bytes(JNIEnv *env, const char (&field)[N]) {
    return text_bytes(env, field, N);
}

}  // namespace

jbyteArray text_bytes(JNIEnv *env, const char *text, size_t size) {
    const size_t length = text != nullptr ? strnlen(text, size) : 0;
    jbyteArray array = env->NewByteArray(static_cast<jsize>(length));
    if (array != nullptr && length > 0) {
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(length),
                                reinterpret_cast<const jbyte *>(text));
    }
    return array;
}

jobject device_info_object(JNIEnv *env, int32_t index, const QLHID_DeviceInfo &info,
                           const QLHID_DeviceStrings &strings) {
    jclass type = env->FindClass(kClass);
    if (type == nullptr) {
        return nullptr;
    }
    jmethodID constructor = env->GetMethodID(type, "<init>", kConstructor);
    jbyteArray texts[5] = {};
    jobject object = nullptr;
    if (constructor != nullptr && (texts[0] = field_bytes(env, info.bus_name)) != nullptr &&
        (texts[1] = field_bytes(env, info.device_name)) != nullptr &&
        (texts[2] = field_bytes(env, strings.manufacturer)) != nullptr &&
        (texts[3] = field_bytes(env, strings.product)) != nullptr &&
        (texts[4] = field_bytes(env, strings.serial_number)) != nullptr) {
        object = env->NewObject(
            type, constructor, static_cast<jint>(index), static_cast<jint>(info.vendor_id),
            static_cast<jint>(info.product_id), texts[0], texts[1],
            static_cast<jint>(info.configuration_value), static_cast<jint>(info.interface_number),
            static_cast<jint>(info.in_endpoint), static_cast<jint>(info.out_endpoint),
            static_cast<jint>(info.in_packet_size), static_cast<jint>(info.out_packet_size),
            texts[2], texts[3], texts[4]);
    }
    for (jbyteArray text : texts) {
        if (text != nullptr) {
            env->DeleteLocalRef(text);
        }
    }
    env->DeleteLocalRef(type);
    return object;
}

}  // namespace qlhid::jni
