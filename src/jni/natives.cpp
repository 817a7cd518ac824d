// SPDX-License-Identifier: MIT
// The native methods of com.velmora.qlhidservice.QLHIDManager, each an adapter
// over one exported function (the *Answer natives behind QLHIDModule hand the
// answer back as a new array of its own length). `init` and `terminate` are not defined here: the
// library exports QLHID_Init and QLHID_Terminate under those names as well.
#include <jni.h>

#include <cstring>

#include "com_velmora_qlhidservice_QLHIDManager.h"
#include "jni/adapter.h"
#include "jni/arguments.h"
#include "jni/device_info_object.h"
#include "jni/log_forwarding.h"
#include "jni/progress_listener.h"
#include "jni/whole_answer.h"
#include "qlhid.h"

using namespace qlhid::jni;

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
    install_log_forwarding(vm);
    return JNI_VERSION_1_4;
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_setUsbLogLevel(JNIEnv *, jclass,
                                                                                 jint level) {
    return QLHID_SetUsbLogLevel(level);
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_setUsbBackend(JNIEnv *, jclass,
                                                                                jint backend) {
    return QLHID_SetUsbBackend(backend);
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_getUsbBackend(JNIEnv *, jclass) {
    int32_t backend = QLHID_USB_AUTO;
    QLHID_GetUsbBackend(&backend);  // never fails with a backend to fill
    return backend;
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_getCount(JNIEnv *, jclass) {
    int32_t count = 0;
    QLHID_GetCount(&count);
    return count;
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_open(JNIEnv *env, jclass,
                                                                       jint index,
                                                                       jlongArray sessionOut) {
    SessionOut out(env, sessionOut);
    return adapt([&] { return QLHID_Open(index, out.slot()); }, out);
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_close(JNIEnv *, jclass,
                                                                        jlong session) {
    return QLHID_Close(session_from(session));
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_setTimeout(JNIEnv *, jclass,
                                                                             jlong session,
                                                                             jint timeoutMs) {
    if (timeoutMs < 0) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    return QLHID_SetTimeout(session_from(session), static_cast<uint32_t>(timeoutMs));
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_cancel(JNIEnv *, jclass,
                                                                         jlong session) {
    return QLHID_Cancel(session_from(session));
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_getConfig(
    JNIEnv *env, jclass, jlong session, jint configType, jbyteArray response, jintArray length) {
    Answer answer(env, response, length);
    return adapt(
        [&] {
            return QLHID_GetConfig(session_from(session), configType, answer.buffer(),
                                   answer.length());
        },
        answer);
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_setConfig(JNIEnv *env, jclass,
                                                                            jlong session,
                                                                            jint configType,
                                                                            jbyteArray request) {
    RequestText text(env, request, RequestText::kRequired);
    return adapt([&] { return QLHID_SetConfig(session_from(session), configType, text.text()); },
                 text);
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_registerFace(
    JNIEnv *env, jclass, jlong session, jbyteArray request, jbyteArray response, jintArray length) {
    RequestText text(env, request, RequestText::kRequired);
    Answer answer(env, response, length);
    return adapt(
        [&] {
            return QLHID_RegisterFace(session_from(session), text.text(), answer.buffer(),
                                      answer.length());
        },
        text, answer);
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_registerPalm(
    JNIEnv *env, jclass, jlong session, jbyteArray request, jbyteArray response, jintArray length) {
    RequestText text(env, request, RequestText::kRequired);
    Answer answer(env, response, length);
    return adapt(
        [&] {
            return QLHID_RegisterPalm(session_from(session), text.text(), answer.buffer(),
                                      answer.length());
        },
        text, answer);
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_mergePalm(JNIEnv *env, jclass,
                                                                            jlong session,
                                                                            jbyteArray response,
                                                                            jintArray length) {
    Answer answer(env, response, length);
    return adapt(
        [&] { return QLHID_MergePalm(session_from(session), answer.buffer(), answer.length()); },
        answer);
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_snapShot(
    JNIEnv *env, jclass, jlong session, jint snapshotType, jbyteArray response, jintArray length) {
    Answer answer(env, response, length);
    return adapt(
        [&] {
            return QLHID_SnapShot(session_from(session), static_cast<uint32_t>(snapshotType),
                                  answer.buffer(), answer.length());
        },
        answer);
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_reboot(JNIEnv *, jclass,
                                                                         jlong session,
                                                                         jint rebootMode) {
    return QLHID_Reboot(session_from(session), static_cast<uint32_t>(rebootMode));
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_pollMatchResult(
    JNIEnv *env, jclass, jlong session, jbyteArray response, jintArray length) {
    Answer answer(env, response, length);
    return adapt(
        [&] {
            return QLHID_PollMatchResult(session_from(session), answer.buffer(), answer.length());
        },
        answer);
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_manageModuleData(
    JNIEnv *env, jclass, jlong session, jint operation, jbyteArray request, jbyteArray response,
    jintArray length) {
    RequestText text(env, request, RequestText::kOptional);
    Answer answer(env, response, length);
    return adapt(
        [&] {
            return QLHID_ManageModuleData(session_from(session), operation, text.text(),
                                          answer.buffer(), answer.length());
        },
        text, answer);
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_sendFileNative(
    JNIEnv *env, jclass, jlong session, jint mode, jbyteArray path, jobject listener) {
    jint status = QLHID_ERROR_INVALID_PARAM;
    ProgressListener progress(env, listener);
    if (!progress.usable()) {
        return status;
    }
    {
        RequestText text(env, path, RequestText::kRequired);
        status = adapt(
            [&] {
                return QLHID_SendFile(session_from(session), static_cast<uint32_t>(mode),
                                      text.text(), progress.callback(), progress.user());
            },
            text);
    }
    // The path's elements are released; now the listener's exception, if any.
    progress.rethrow();
    return status;
}

JNIEXPORT jobject JNICALL Java_com_velmora_qlhidservice_QLHIDManager_getDeviceInfo(JNIEnv *env,
                                                                                   jclass,
                                                                                   jint index) {
    QLHID_DeviceInfo info;
    QLHID_DeviceStrings strings{};
    strings.size = sizeof strings;
    if (QLHID_GetDeviceInfo(index, &info) != QLHID_SUCCESS ||
        QLHID_GetDeviceStrings(index, &strings) != QLHID_SUCCESS) {
        return nullptr;
    }
    return device_info_object(env, index, info, strings);
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_rescan(JNIEnv *, jclass) {
    return QLHID_Rescan(nullptr);
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_setHotplug(JNIEnv *, jclass,
                                                                             jboolean on) {
    return QLHID_SetHotplug(on == JNI_TRUE ? 1 : 0);
}

JNIEXPORT jint JNICALL Java_com_velmora_qlhidservice_QLHIDManager_waitForModuleNative(
    JNIEnv *env, jclass, jbyteArray serial, jint attached, jint timeoutMs, jintArray indexOut) {
    RequestText text(env, serial, RequestText::kRequired);
    if (text.refusal() != QLHID_SUCCESS) {
        return text.refusal();
    }
    int32_t index = -1;
    const jint status = QLHID_WaitForModule(text.text(), attached, static_cast<uint32_t>(timeoutMs),
                                            indexOut != nullptr ? &index : nullptr);
    if (indexOut != nullptr && env->GetArrayLength(indexOut) >= 1) {
        const jint value = index;
        env->SetIntArrayRegion(indexOut, 0, 1, &value);
    }
    return status;
}

JNIEXPORT jbyteArray JNICALL Java_com_velmora_qlhidservice_QLHIDManager_nextHotplugEventBytes(
    JNIEnv *env, jclass, jint timeoutMs, jintArray status) {
    QLHID_HotplugEvent event{};
    const jint result = QLHID_NextHotplugEvent(&event, static_cast<uint32_t>(timeoutMs));
    if (status != nullptr && env->GetArrayLength(status) >= 1) {
        env->SetIntArrayRegion(status, 0, 1, &result);
    }
    if (result != QLHID_SUCCESS) {
        return nullptr;
    }
    jbyteArray bytes = env->NewByteArray(static_cast<jsize>(sizeof event));
    if (bytes != nullptr) {
        env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(sizeof event),
                                reinterpret_cast<const jbyte *>(&event));
    }
    return bytes;
}

JNIEXPORT jbyteArray JNICALL Java_com_velmora_qlhidservice_QLHIDManager_lastErrorBytes(JNIEnv *env,
                                                                                       jclass) {
    const char *detail = QLHID_LastError();
    return text_bytes(env, detail, detail != nullptr ? std::strlen(detail) : 0);
}

JNIEXPORT jstring JNICALL Java_com_velmora_qlhidservice_QLHIDManager_statusText(JNIEnv *env, jclass,
                                                                                jint status) {
    return env->NewStringUTF(QLHID_StatusText(status));  // the library's texts are ASCII
}

JNIEXPORT jbyteArray JNICALL Java_com_velmora_qlhidservice_QLHIDManager_getConfigAnswer(
    JNIEnv *env, jclass, jlong session, jint configType, jintArray status) {
    StatusOut out(env, status);
    WholeAnswer answer;
    const jint result = adapt(
        [&] {
            return QLHID_GetConfig(session_from(session), configType, answer.buffer(),
                                   answer.length());
        },
        out, answer);
    return deliver(env, result, out, answer);
}

JNIEXPORT jbyteArray JNICALL Java_com_velmora_qlhidservice_QLHIDManager_registerFaceAnswer(
    JNIEnv *env, jclass, jlong session, jbyteArray request, jintArray status) {
    StatusOut out(env, status);
    RequestText text(env, request, RequestText::kRequired);
    WholeAnswer answer;
    const jint result = adapt(
        [&] {
            return QLHID_RegisterFace(session_from(session), text.text(), answer.buffer(),
                                      answer.length());
        },
        out, text, answer);
    return deliver(env, result, out, answer);
}

JNIEXPORT jbyteArray JNICALL Java_com_velmora_qlhidservice_QLHIDManager_registerPalmAnswer(
    JNIEnv *env, jclass, jlong session, jbyteArray request, jintArray status) {
    StatusOut out(env, status);
    RequestText text(env, request, RequestText::kRequired);
    WholeAnswer answer;
    const jint result = adapt(
        [&] {
            return QLHID_RegisterPalm(session_from(session), text.text(), answer.buffer(),
                                      answer.length());
        },
        out, text, answer);
    return deliver(env, result, out, answer);
}

JNIEXPORT jbyteArray JNICALL Java_com_velmora_qlhidservice_QLHIDManager_mergePalmAnswer(
    JNIEnv *env, jclass, jlong session, jintArray status) {
    StatusOut out(env, status);
    WholeAnswer answer;
    const jint result = adapt(
        [&] { return QLHID_MergePalm(session_from(session), answer.buffer(), answer.length()); },
        out, answer);
    return deliver(env, result, out, answer);
}

JNIEXPORT jbyteArray JNICALL Java_com_velmora_qlhidservice_QLHIDManager_snapShotAnswer(
    JNIEnv *env, jclass, jlong session, jint snapshotType, jintArray status) {
    StatusOut out(env, status);
    WholeAnswer answer;
    const jint result = adapt(
        [&] {
            return QLHID_SnapShot(session_from(session), static_cast<uint32_t>(snapshotType),
                                  answer.buffer(), answer.length());
        },
        out, answer);
    return deliver(env, result, out, answer);
}

JNIEXPORT jbyteArray JNICALL Java_com_velmora_qlhidservice_QLHIDManager_pollMatchResultAnswer(
    JNIEnv *env, jclass, jlong session, jintArray status) {
    StatusOut out(env, status);
    WholeAnswer answer;
    const jint result = adapt(
        [&] {
            return QLHID_PollMatchResult(session_from(session), answer.buffer(), answer.length());
        },
        out, answer);
    return deliver(env, result, out, answer);
}

JNIEXPORT jbyteArray JNICALL Java_com_velmora_qlhidservice_QLHIDManager_manageModuleDataAnswer(
    JNIEnv *env, jclass, jlong session, jint operation, jbyteArray request, jintArray status) {
    StatusOut out(env, status);
    RequestText text(env, request, RequestText::kOptional);
    WholeAnswer answer;
    const jint result = adapt(
        [&] {
            return QLHID_ManageModuleData(session_from(session), operation, text.text(),
                                          answer.buffer(), answer.length());
        },
        out, text, answer);
    return deliver(env, result, out, answer);
}

}  // extern "C"
