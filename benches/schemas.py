"""Hand-written schemas of the benchmark documents, for the typed peers.

The checking-read task compares a velkin2_core object descriptor that has
learned a document's members with the typed decoders of msgspec and pydantic.
The classes below describe the same documents for those two libraries: one
msgspec.Struct family and one pydantic.BaseModel family per document, field for
field in document order.

Where the documents do not tell a type, the schema says so instead of guessing:
  * twitter.json: `geo`, `coordinates`, `place` and `contributors` are null in
    every status and `entities.symbols` is empty in every status, so they are
    typed `Any` (`list[Any]` for symbols).
  * citm_catalog.json: `blockNames`, `subjectNames` and every `blockIds` list
    are empty; they are typed as the maps/lists of ids that their names say
    (`dict[str, str]`, `list[int]`), which accept the empty values.
Everything else is a concrete type: nullable fields are `Optional[...]` with
no default (the key must be present), keys that only some records carry are
`Optional[...] = None`.

`MSGSPEC` and `PYDANTIC` map a document's file name to its top-level type.

`velkin_declared(vk, document)` builds the same schema as a velkin2_core descriptor
through the public API (see its docstring for what a descriptor can and cannot say).
"""
from __future__ import annotations

import typing
from typing import Any, Dict, List, Optional, Union

DESCRIPTION = (
    "msgspec.Struct / pydantic.BaseModel schemas in benches/schemas.py; fully typed except "
    "twitter's always-null geo/coordinates/place/contributors and always-empty "
    "entities.symbols (Any)"
)

MSGSPEC: Dict[str, Any] = {}
PYDANTIC: Dict[str, Any] = {}

try:
    import msgspec
except ImportError:  # the typed task then runs without msgspec
    msgspec = None

try:
    import pydantic
except ImportError:  # the typed task then runs without pydantic
    pydantic = None


# --------------------------------------------------------------------------
# msgspec
# --------------------------------------------------------------------------
if msgspec is not None:

    # kw_only=True lets fields with defaults sit in document order.
    # twitter.json -----------------------------------------------------------
    class SMetadata(msgspec.Struct, kw_only=True):
        result_type: str
        iso_language_code: str

    class SUrl(msgspec.Struct, kw_only=True):
        url: str
        expanded_url: str
        display_url: str
        indices: List[int]

    class SUrls(msgspec.Struct, kw_only=True):
        urls: List[SUrl]

    class SUserEntities(msgspec.Struct, kw_only=True):
        description: SUrls
        url: Optional[SUrls] = None

    class SUser(msgspec.Struct, kw_only=True):
        id: int
        id_str: str
        name: str
        screen_name: str
        location: str
        description: str
        url: Optional[str]
        entities: SUserEntities
        protected: bool
        followers_count: int
        friends_count: int
        listed_count: int
        created_at: str
        favourites_count: int
        utc_offset: Optional[int]
        time_zone: Optional[str]
        geo_enabled: bool
        verified: bool
        statuses_count: int
        lang: str
        contributors_enabled: bool
        is_translator: bool
        is_translation_enabled: bool
        profile_background_color: str
        profile_background_image_url: str
        profile_background_image_url_https: str
        profile_background_tile: bool
        profile_image_url: str
        profile_image_url_https: str
        profile_banner_url: Optional[str] = None
        profile_link_color: str
        profile_sidebar_border_color: str
        profile_sidebar_fill_color: str
        profile_text_color: str
        profile_use_background_image: bool
        default_profile: bool
        default_profile_image: bool
        following: bool
        follow_request_sent: bool
        notifications: bool

    class SHashtag(msgspec.Struct, kw_only=True):
        text: str
        indices: List[int]

    class SUserMention(msgspec.Struct, kw_only=True):
        screen_name: str
        name: str
        id: int
        id_str: str
        indices: List[int]

    class SMediaSize(msgspec.Struct, kw_only=True):
        w: int
        h: int
        resize: str

    class SMediaSizes(msgspec.Struct, kw_only=True):
        medium: SMediaSize
        small: SMediaSize
        thumb: SMediaSize
        large: SMediaSize

    class SMedia(msgspec.Struct, kw_only=True):
        id: int
        id_str: str
        indices: List[int]
        media_url: str
        media_url_https: str
        url: str
        display_url: str
        expanded_url: str
        type: str
        sizes: SMediaSizes
        source_status_id: Optional[int] = None
        source_status_id_str: Optional[str] = None

    class SEntities(msgspec.Struct, kw_only=True):
        hashtags: List[SHashtag]
        symbols: List[Any]
        urls: List[SUrl]
        user_mentions: List[SUserMention]
        media: Optional[List[SMedia]] = None

    class SStatus(msgspec.Struct, kw_only=True):
        metadata: SMetadata
        created_at: str
        id: int
        id_str: str
        text: str
        source: str
        truncated: bool
        in_reply_to_status_id: Optional[int]
        in_reply_to_status_id_str: Optional[str]
        in_reply_to_user_id: Optional[int]
        in_reply_to_user_id_str: Optional[str]
        in_reply_to_screen_name: Optional[str]
        user: SUser
        geo: Any
        coordinates: Any
        place: Any
        contributors: Any
        retweeted_status: Optional[SStatus] = None
        retweet_count: int
        favorite_count: int
        entities: SEntities
        favorited: bool
        retweeted: bool
        possibly_sensitive: Optional[bool] = None
        lang: str

    class SSearchMetadata(msgspec.Struct, kw_only=True):
        completed_in: float
        max_id: int
        max_id_str: str
        next_results: str
        query: str
        refresh_url: str
        count: int
        since_id: int
        since_id_str: str

    class STwitter(msgspec.Struct, kw_only=True):
        statuses: List[SStatus]
        search_metadata: SSearchMetadata

    # citm_catalog.json ------------------------------------------------------
    class SEvent(msgspec.Struct, kw_only=True):
        description: Optional[str]
        id: int
        logo: Optional[str]
        name: str
        subTopicIds: List[int]
        subjectCode: Optional[str]
        subtitle: Optional[str]
        topicIds: List[int]

    class SPrice(msgspec.Struct, kw_only=True):
        amount: int
        audienceSubCategoryId: int
        seatCategoryId: int

    class SArea(msgspec.Struct, kw_only=True):
        areaId: int
        blockIds: List[int]

    class SSeatCategory(msgspec.Struct, kw_only=True):
        areas: List[SArea]
        seatCategoryId: int

    class SPerformance(msgspec.Struct, kw_only=True):
        eventId: int
        id: int
        logo: Optional[str]
        name: Optional[str]
        prices: List[SPrice]
        seatCategories: List[SSeatCategory]
        seatMapImage: Optional[str]
        start: int
        venueCode: str

    class SCitmCatalog(msgspec.Struct, kw_only=True):
        areaNames: Dict[str, str]
        audienceSubCategoryNames: Dict[str, str]
        blockNames: Dict[str, str]
        events: Dict[str, SEvent]
        performances: List[SPerformance]
        seatCategoryNames: Dict[str, str]
        subTopicNames: Dict[str, str]
        subjectNames: Dict[str, str]
        topicNames: Dict[str, str]
        topicSubTopics: Dict[str, List[int]]
        venueNames: Dict[str, str]

    # canada.json ------------------------------------------------------------
    class SGeometry(msgspec.Struct, kw_only=True):
        type: str
        coordinates: List[List[List[float]]]

    class SFeature(msgspec.Struct, kw_only=True):
        type: str
        properties: Dict[str, str]
        geometry: SGeometry

    class SCanada(msgspec.Struct, kw_only=True):
        type: str
        features: List[SFeature]

    MSGSPEC.update({"twitter.json": STwitter, "citm_catalog.json": SCitmCatalog, "canada.json": SCanada})


# --------------------------------------------------------------------------
# pydantic
# --------------------------------------------------------------------------
if pydantic is not None:
    from pydantic import BaseModel

    # twitter.json -----------------------------------------------------------
    class PMetadata(BaseModel):
        result_type: str
        iso_language_code: str

    class PUrl(BaseModel):
        url: str
        expanded_url: str
        display_url: str
        indices: List[int]

    class PUrls(BaseModel):
        urls: List[PUrl]

    class PUserEntities(BaseModel):
        description: PUrls
        url: Optional[PUrls] = None

    class PUser(BaseModel):
        id: int
        id_str: str
        name: str
        screen_name: str
        location: str
        description: str
        url: Optional[str]
        entities: PUserEntities
        protected: bool
        followers_count: int
        friends_count: int
        listed_count: int
        created_at: str
        favourites_count: int
        utc_offset: Optional[int]
        time_zone: Optional[str]
        geo_enabled: bool
        verified: bool
        statuses_count: int
        lang: str
        contributors_enabled: bool
        is_translator: bool
        is_translation_enabled: bool
        profile_background_color: str
        profile_background_image_url: str
        profile_background_image_url_https: str
        profile_background_tile: bool
        profile_image_url: str
        profile_image_url_https: str
        profile_banner_url: Optional[str] = None
        profile_link_color: str
        profile_sidebar_border_color: str
        profile_sidebar_fill_color: str
        profile_text_color: str
        profile_use_background_image: bool
        default_profile: bool
        default_profile_image: bool
        following: bool
        follow_request_sent: bool
        notifications: bool

    class PHashtag(BaseModel):
        text: str
        indices: List[int]

    class PUserMention(BaseModel):
        screen_name: str
        name: str
        id: int
        id_str: str
        indices: List[int]

    class PMediaSize(BaseModel):
        w: int
        h: int
        resize: str

    class PMediaSizes(BaseModel):
        medium: PMediaSize
        small: PMediaSize
        thumb: PMediaSize
        large: PMediaSize

    class PMedia(BaseModel):
        id: int
        id_str: str
        indices: List[int]
        media_url: str
        media_url_https: str
        url: str
        display_url: str
        expanded_url: str
        type: str
        sizes: PMediaSizes
        source_status_id: Optional[int] = None
        source_status_id_str: Optional[str] = None

    class PEntities(BaseModel):
        hashtags: List[PHashtag]
        symbols: List[Any]
        urls: List[PUrl]
        user_mentions: List[PUserMention]
        media: Optional[List[PMedia]] = None

    class PStatus(BaseModel):
        metadata: PMetadata
        created_at: str
        id: int
        id_str: str
        text: str
        source: str
        truncated: bool
        in_reply_to_status_id: Optional[int]
        in_reply_to_status_id_str: Optional[str]
        in_reply_to_user_id: Optional[int]
        in_reply_to_user_id_str: Optional[str]
        in_reply_to_screen_name: Optional[str]
        user: PUser
        geo: Any
        coordinates: Any
        place: Any
        contributors: Any
        retweeted_status: Optional[PStatus] = None
        retweet_count: int
        favorite_count: int
        entities: PEntities
        favorited: bool
        retweeted: bool
        possibly_sensitive: Optional[bool] = None
        lang: str

    class PSearchMetadata(BaseModel):
        completed_in: float
        max_id: int
        max_id_str: str
        next_results: str
        query: str
        refresh_url: str
        count: int
        since_id: int
        since_id_str: str

    class PTwitter(BaseModel):
        statuses: List[PStatus]
        search_metadata: PSearchMetadata

    # citm_catalog.json ------------------------------------------------------
    class PEvent(BaseModel):
        description: Optional[str]
        id: int
        logo: Optional[str]
        name: str
        subTopicIds: List[int]
        subjectCode: Optional[str]
        subtitle: Optional[str]
        topicIds: List[int]

    class PPrice(BaseModel):
        amount: int
        audienceSubCategoryId: int
        seatCategoryId: int

    class PArea(BaseModel):
        areaId: int
        blockIds: List[int]

    class PSeatCategory(BaseModel):
        areas: List[PArea]
        seatCategoryId: int

    class PPerformance(BaseModel):
        eventId: int
        id: int
        logo: Optional[str]
        name: Optional[str]
        prices: List[PPrice]
        seatCategories: List[PSeatCategory]
        seatMapImage: Optional[str]
        start: int
        venueCode: str

    class PCitmCatalog(BaseModel):
        areaNames: Dict[str, str]
        audienceSubCategoryNames: Dict[str, str]
        blockNames: Dict[str, str]
        events: Dict[str, PEvent]
        performances: List[PPerformance]
        seatCategoryNames: Dict[str, str]
        subTopicNames: Dict[str, str]
        subjectNames: Dict[str, str]
        topicNames: Dict[str, str]
        topicSubTopics: Dict[str, List[int]]
        venueNames: Dict[str, str]

    # canada.json ------------------------------------------------------------
    class PGeometry(BaseModel):
        type: str
        coordinates: List[List[List[float]]]

    class PFeature(BaseModel):
        type: str
        properties: Dict[str, str]
        geometry: PGeometry

    class PCanada(BaseModel):
        type: str
        features: List[PFeature]

    PStatus.model_rebuild()
    PYDANTIC.update({"twitter.json": PTwitter, "citm_catalog.json": PCitmCatalog, "canada.json": PCanada})


# --------------------------------------------------------------------------
# velkin2_core: the msgspec schema above, declared as descriptors
# --------------------------------------------------------------------------
DECLARED_DESCRIPTION = (
    "the msgspec schema declared with add_member/set_item_descriptor: required non-null "
    "fields mandatory, nullable (Optional, Any) or defaulted ones optional, List[X] a list whose template is "
    "X with nulls refused unless X is Optional, Any a variant, Dict[str, X] an open object "
    "(no map type: it learns its members on the first read); item templates of lists inside "
    "an item are not kept (a copied list has none), so those lists read their items as variants"
)


def _optional_of(tp):
    """X for Optional[X], else None."""
    if typing.get_origin(tp) is Union:
        args = [a for a in typing.get_args(tp) if a is not type(None)]
        if len(args) == 1 and len(typing.get_args(tp)) == 2:
            return args[0]
    return None


def _struct_fields(cls):
    """(name, type, required) of each field of a msgspec.Struct, in order."""
    hints = typing.get_type_hints(cls)
    info = msgspec.structs.fields(cls)
    return [(f.name, hints[f.name], f.required) for f in info]


def velkin_declared(vk, document: str):
    """The msgspec schema of `document` as a velkin2_core descriptor, or None.

    Built top-down: add_member keeps a copy, so lists get their item template
    through the member reference (get_member) after the member was added.
    A class met again inside itself (a retweeted status) is declared once more
    one level down; below that it is Any.
    """
    if msgspec is None or document not in MSGSPEC:
        return None

    def scalar(tp):
        return {int: vk.JsonIntDescriptor, float: vk.JsonFloatDescriptor,
                str: vk.JsonStringDescriptor, bool: vk.JsonBoolDescriptor}.get(tp)

    def make(tp, seen):
        """A descriptor for type `tp` and a function that finishes it in place."""
        inner = _optional_of(tp)
        if inner is not None:
            tp = inner
        if tp is Any:
            return vk.JsonVariantDescriptor(), None
        if scalar(tp):
            return scalar(tp)(), None
        origin = typing.get_origin(tp)
        if origin is list:
            (item,) = typing.get_args(tp)

            def finish(lst, item=item):
                lst.allow_null_values = item is Any or _optional_of(item) is not None
                if item is not Any:
                    template, finish_template = make(item, seen)
                    if finish_template:
                        finish_template(template)
                    lst.set_item_descriptor(template)
            return vk.JsonListDescriptor(), finish
        if origin is dict:
            return vk.JsonObjectDescriptor(), None
        if isinstance(tp, type) and issubclass(tp, msgspec.Struct):
            if seen.count(tp) > 1:
                return vk.JsonVariantDescriptor(), None
            fields = _struct_fields(tp)

            def finish(obj, fields=fields, seen=seen + [tp]):
                later = []
                for name, ftp, required in fields:
                    d, fin = make(ftp, seen)
                    obj.add_member(name, d, required and ftp is not Any and _optional_of(ftp) is None)
                    if fin:
                        later.append((name, fin))
                for name, fin in later:
                    fin(obj.get_member(name))
            return vk.JsonObjectDescriptor(), finish
        raise TypeError(f"no descriptor for {tp!r}")

    root, finish = make(MSGSPEC[document], [])
    if finish:
        finish(root)
    return root
