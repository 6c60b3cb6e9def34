// Reads documents into an object schema with the velkin core and prints what
// it read, or why and where a document was refused.
#include <velkin/velkin.hpp>

#include <exception>
#include <iostream>
#include <string>

namespace {

velkin::Json_object_descriptor user_schema() {
    velkin::Json_object_descriptor user;
    user.add_member("id", velkin::Json_int_descriptor{}, true);  // mandatory
    user.add_member("name", velkin::Json_string_descriptor{}, true);
    user.add_member("tags", velkin::Json_list_descriptor{});
    // add_member stores a copy, and a copied list has no item template:
    // set the template on the member itself.
    auto& tags = dynamic_cast<velkin::Json_list_descriptor&>(user.member("tags"));
    tags.set_item_descriptor(velkin::Json_string_descriptor{});
    user.allow_undefined_members = false;
    return user;
}

void read(velkin::Json_object_descriptor& user, const std::string& text) {
    try {
        user.from_json(text);
    } catch (const std::exception& error) {
        std::cout << "refused: " << error.what();
        // Read failures also carry the position where reading stopped.
        if (auto* at = dynamic_cast<const velkin::Read_error_position*>(&error))
            std::cout << " (line " << at->position.line << ", column " << at->position.column
                      << ")";
        std::cout << '\n';
        return;
    }
    const auto& id = dynamic_cast<const velkin::Json_int_descriptor&>(user.member("id"));
    const auto& name = dynamic_cast<const velkin::Json_string_descriptor&>(user.member("name"));
    const auto& tags = dynamic_cast<const velkin::Json_list_descriptor&>(user.member("tags"));
    std::cout << "id " << id.value << ", name " << name.value << ", " << tags.size()
              << " tags: " << user.to_json() << '\n';
}

}  // namespace

int main() {
    velkin::Json_object_descriptor user = user_schema();
    read(user, R"({"id": 7, "name": "Ada", "tags": ["admin", "ops"]})");
    read(user, "{\n  \"name\": \"Bob\"\n}");
    read(user, R"({"id": 8, "name": "Eve", "tags": [1]})");

    velkin::Json_variant_descriptor anything;
    anything.from_json(R"([1, 2.5, "three", null, {"four": true}])");
    std::cout << "variant: " << anything.to_json() << '\n';
    return 0;
}
