"""The phone's packages: APK files laid out as a phone keeps them, installs,
removals and data clearing, with what happens to the apps' accounts.

A phone entry in state.json keeps

    "installed": {"com.whatsapp": {"label": "WhatsApp", "system": false,
                                   "dir": "/data/app/~~Qx3...==/com.whatsapp-Lm8...==",
                                   "files": ["/data/app/.../base.apk",
                                             "/data/app/.../split_config.arm64_v8a.apk"],
                                   "debuggable": false, "launchable": true,
                                   "version_code": 1, "signature": "sim-release",
                                   "export_icon": true, "users": null}}

("users": the ids of the users that have the app; null is every user)

and the APK files really exist in the phone folder. Both the adb side
(`adb install`) and the fake `pm` use these functions; they take the home
(for the files) and the phone's entry (changed in place).
"""

from __future__ import annotations

import base64
import hashlib
import os
import shutil

from . import apk, paths, switches
from .paths import Home

from .names import GOOGLE_OWNER, HELPER, LAUNCHER  # noqa: F401


def seed(home: Home, phone: dict) -> None:
    """Installs the scenario's packages on a fresh phone, APK files included."""
    phone["installed"] = {}
    phone["install_count"] = 0
    for package in phone["packages"]:
        if package["system"]:  # /system/priv-app/Settings/Settings.apk
            name = package["package"].split(".")[-1].capitalize()
            folder = f"/system/priv-app/{name}"
            files = [f"{folder}/{name}.apk"]
        else:
            folder = _new_folder(phone, package["package"])
            files = [f"{folder}/base.apk"]
        files += [f"{folder}/split_{s}.apk" for s in package["splits"]]
        os.makedirs(paths.phone_path(home, folder), exist_ok=True)
        base = paths.phone_path(home, files[0])
        if package["apk"]:
            shutil.copyfile(package["apk"], base)
        else:
            apk.write(base, **_build_fields(package))
        for split, remote in zip(package["splits"], files[1:]):
            apk.write(paths.phone_path(home, remote), package=package["package"], split=split,
                      version_code=package["version_code"], signature=package["signature"])
        phone["installed"][package["package"]] = {
            "label": package["label"], "system": package["system"], "dir": folder, "files": files,
            "debuggable": package["debuggable"], "launchable": package["launchable"],
            "version_code": package["version_code"], "signature": package["signature"],
            "export_icon": package["export_icon"], "users": package.get("users")}
    for account in phone["accounts"]:
        if account["owner"] is None:
            account["owner"] = default_owner(account["type"], phone["installed"])
    phone["authenticators"] = {a["type"]: a["owner"] for a in phone["accounts"] if a["owner"]}
    phone["authenticators"].setdefault("com.google", GOOGLE_OWNER)


def default_owner(account_type: str, installed: dict) -> str | None:
    """Google accounts belong to Play services; an account type that is a package name
    belongs to that package; anything else has no authenticator."""
    if account_type == "com.google":
        return GOOGLE_OWNER
    return account_type if account_type in installed else None


def _build_fields(package: dict) -> dict:
    icons = package["icons"]
    if icons is None:
        icons = {"res/mipmap-xxxhdpi/ic_launcher.png": apk.color_for(package["package"])}
    entries = {path: bytes.fromhex(value["base64"])
               if isinstance(value, dict) and "base64" in value else value
               for path, value in package["entries"].items()}
    return {"package": package["package"], "label": package["label"],
            "version_code": package["version_code"], "icons": icons, "entries": entries,
            "debuggable": package["debuggable"], "signature": package["signature"]}


def _new_folder(phone: dict, package: str) -> str:
    """/data/app/~~<22 chars>==/<package>-<22 chars>==, new for every install, as Android 11 does."""
    phone["install_count"] = phone.get("install_count", 0) + 1
    seed_text = f"{package}:{phone['install_count']}"

    def token(salt: str) -> str:
        digest = hashlib.sha256((salt + seed_text).encode()).digest()
        return base64.urlsafe_b64encode(digest).decode()[:22]

    return f"/data/app/~~{token('a')}==/{package}-{token('b')}=="


class Question:
    """The phone asks its person whether to install `package` (MIUI's security centre does
    for every install from the computer). The caller waits `seconds` with the state lock
    free, then calls answered(); `answer` is what the person does: "accept", "refuse", or
    "never" (nobody answers, and the phone gives up)."""

    __slots__ = ("package", "answer", "seconds")

    def __init__(self, package: str, answer: str, seconds: float):
        self.package = package
        self.answer = answer
        self.seconds = seconds


def install(home: Home, phone: dict, local_files: list[str], allow_downgrade: bool = True,
            staged_name: str = "base.apk", user: int | None = None,
            asked: Question | None = None) -> str | Question:
    """Installs the APK files (host paths: base and splits, any order) for `user`, or for every
    user when None. Returns the package manager's answer: "Success" or "Failure [CODE: reason]",
    or a Question when the phone first asks its person (see install_asking)."""
    infos = []
    for path in local_files:
        try:
            infos.append(apk.read_info(path))
        except apk.ApkError as e:
            return (f"Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse "
                    f"/data/app/vmdl{abs(hash(path)) % 10**9}.tmp/{staged_name}: {e}]")
    bases = [(i, info) for i, info in enumerate(infos) if info["split"] is None]
    if len(bases) != 1:
        return ("Failure [INSTALL_FAILED_INVALID_APK: Full install must include a base package]"
                if not bases else "Failure [INSTALL_FAILED_INVALID_APK: Split null was defined "
                                  "multiple times]")
    index, info = bases[0]
    package = info["package"]
    if any(other["package"] != package for other in infos):
        return f"Failure [INSTALL_FAILED_INVALID_APK: Inconsistent package {package} in splits]"
    refusal = switches.install_refusal(phone)
    if refusal is not None:
        return f"Failure [{refusal}]"
    if asked is None and phone.get("install_confirm"):
        return _ask(phone, package)
    scripted = phone["install_failures"].get(package)
    if scripted:
        return f"Failure [{scripted.pop(0)}]"
    old = phone["installed"].get(package)
    if old is not None and old["signature"] != info["signature"]:
        return (f"Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package {package} signatures do "
                "not match previously installed version; ignoring!]")
    if old is not None and old["version_code"] > info["version_code"] and not allow_downgrade:
        return (f"Failure [INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade detected: Update version "
                f"code {info['version_code']} is older than current {old['version_code']}]")
    folder = _new_folder(phone, package)
    os.makedirs(paths.phone_path(home, folder), exist_ok=True)
    files = [f"{folder}/base.apk"]
    shutil.copyfile(local_files[index], paths.phone_path(home, files[0]))
    for i, split_info in enumerate(infos):
        if i != index:
            remote = f"{folder}/split_{split_info['split']}.apk"
            shutil.copyfile(local_files[i], paths.phone_path(home, remote))
            files.append(remote)
    if old is not None:
        _remove_tree(home, old["dir"])
    users = None
    if user is not None:
        # An update keeps the app for the users that had it.
        had = old.get("users") if old is not None else []
        users = None if had is None else sorted(set(had) | {user})
    phone["installed"][package] = {
        "label": info["label"], "system": False, "dir": folder, "files": files,
        "debuggable": info["debuggable"], "launchable": True,
        "version_code": info["version_code"], "signature": info["signature"],
        "export_icon": True, "users": users}
    return "Success"


def _ask(phone: dict, package: str) -> str | Question:
    """The question, or at once the refusal the phone remembers for this package."""
    if package in phone["install_refused"]:
        return f"Failure [{switches.USER_RESTRICTED}]"
    confirm = phone["install_confirm"]
    answers = confirm["answers"]
    answer = answers[min(len(phone["install_questions"]), len(answers) - 1)]
    phone["install_questions"].append({"package": package, "answer": answer["answer"]})
    phone["asking"] = package
    seconds = confirm["gives_up_seconds"] if answer["answer"] == "never" else answer["seconds"]
    return Question(package, answer["answer"], seconds)


def answered(home: Home, phone: dict, local_files: list[str], question: Question,
             **options) -> str:
    """The install once the phone's person has answered (or not) its question."""
    phone["asking"] = None
    if question.answer == "accept":
        answer = install(home, phone, local_files, asked=question, **options)
        assert not isinstance(answer, Question)
        return answer
    if question.answer == "refuse":
        # A "No" is remembered: the phone fails this app's next installs without asking.
        phone["install_refused"].append(question.package)
    return f"Failure [{switches.USER_RESTRICTED}]"


def install_asking(edit, local_files: list[str], **options) -> str:
    """An install that waits while the phone asks its person. `edit(change)` runs
    change(home, phone) under the state lock and returns what it returned."""
    answer = edit(lambda home, phone: install(home, phone, local_files, **options))
    if isinstance(answer, Question):
        import time
        time.sleep(answer.seconds)
        question = answer
        answer = edit(lambda home, phone: answered(home, phone, local_files, question,
                                                   **options))
    return answer


def uninstall(home: Home, phone: dict, package: str, for_user: bool) -> str:
    """pm uninstall [--user 0]: "Success" or a failure text. The app's accounts go with
    it unless they survive (an orphan: the account stays, its owner is gone)."""
    scripted = phone["uninstall_failures"].get(package)
    if scripted:
        return f"Failure [{scripted.pop(0)}]"
    entry = phone["installed"].get(package)
    if entry is None:
        return "Failure [DELETE_FAILED_INTERNAL_ERROR]"
    if entry["system"] and not for_user:
        return "Failure [DELETE_FAILED_INTERNAL_ERROR]"
    if phone.get("owner") and phone["owner"].split("/")[0] == package:
        return "Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]"
    del phone["installed"][package]
    if not entry["system"]:
        _remove_tree(home, entry["dir"])
    _remove_tree(home, f"/data/data/{package}")
    _remove_tree(home, f"/sdcard/Android/data/{package}")
    phone["accounts"] = [a for a in phone["accounts"]
                         if a["owner"] != package or a["survives_uninstall"]]
    if package == LAUNCHER:
        phone["launcher"]["config"] = {}
    return "Success"


def clear(home: Home, phone: dict, package: str, user: int = 0) -> str:
    """pm clear [--user N]: "Success", "Failed" for an unknown package or a scripted failure, or
    the maker's refusal (a Java exception, which starts "java."). The app's accounts of that user
    go (another user's data is that user's own)."""
    refusal = switches.clear_refusal(phone, package)
    if refusal is not None:
        return refusal
    scripted = phone["clear_failures"].get(package)
    if scripted:
        return scripted.pop(0)
    if package not in phone["installed"]:
        return "Failed"
    for folder in (f"/data/data/{package}", f"/sdcard/Android/data/{package}"):
        _remove_tree(home, folder)
    phone["accounts"] = [a for a in phone["accounts"]
                         if a["owner"] != package or a["survives_clear"]
                         or a.get("user", 0) != user]
    if package == LAUNCHER:
        phone["launcher"]["config"] = {}
    return "Success"


def _remove_tree(home: Home, remote: str) -> None:
    shutil.rmtree(paths.phone_path(home, remote), ignore_errors=True)
