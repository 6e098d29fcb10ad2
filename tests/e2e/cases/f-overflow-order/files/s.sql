select name from customer order by name, name, name, name, name, name, name, name, name, name/
